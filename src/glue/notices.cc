// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The sysop's notices.

#include "glue/notices.h"

#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "glue/glue_text.h"
#include "glue/lock_files.h"
#include "glue/requests.h"
#include "glue/server_directory.h"

namespace talvorin::glue {

namespace {

// The stamp file of server NAME's notices about CAUSE: in the server directory, or beside the
// import file.
std::string StampIn(GlueRun& run, const std::string& name, const std::string& cause,
                    bool server_side) {
  if (server_side) return run.files.CurrentDirectory() + "/." + name + ".notice-" + cause;
  std::string import = run.bbs->ImportFile();
  return DirectoryOf(import.empty() ? std::string(".") : import) + "/.talvorin-" + name +
         ".notice-" + cause;
}

// The stamp file where the last notice went: beside the import file when the server
// directory is not writable.
std::string NoticeStamp(GlueRun& run, const std::string& name, const std::string& cause) {
  return StampIn(run, name, cause, run.server_dir_ok && run.files.IsWritableDirectory("."));
}

// Whether the sysop may be told about CAUSE now: at most once an hour, and, with `since`,
// only when that file changed after the last notice.
bool NoticeDue(GlueRun& run, const std::string& name, const std::string& cause,
               const std::string& since) {
  PathInfo stamp = run.files.StatPath(NoticeStamp(run, name, cause));
  if (!stamp.exists) return true;
  if (!since.empty() && run.files.StatPath(since).modified_ns <= stamp.modified_ns) return false;
  return run.environment.NowSeconds() - stamp.modified_ns / 1000000000 >= 3600;
}

// A private message from server NAME to the sysop, appended to the import file under the
// BBS's lock, so the sysop reads it in the BBS.
bool Notify(GlueRun& run, const std::string& name, const std::string& cause,
            const std::string& title, const std::vector<std::string>& lines) {
  std::string sysop = run.bbs->Sysop();
  if (sysop.empty()) {
    Log(run, name + ": cannot tell the sysop (no call: set TALVORIN_SYSOP)");
    return false;
  }
  std::string message = SendLine(sysop, name) + "\r\n" + NoControls(title) + "\r\n";
  for (const std::string& text : lines)
    for (const std::string& line : SplitLines(text)) message += "  " + NoControls(line) + "\r\n";
  message += "  (" + run.program + " on " + run.processes.HostName() + ")\r\n";
  message.append(kEndLine).append("\r\n");
  std::string why;
  if (!LockImport(run, "-", &why)) {
    Log(run, name + ": cannot tell the sysop: " + why);
    return false;
  }
  std::string error;
  if (run.files.AppendOnce(run.import.file, message, true, &error)) {
    UnlockImport(run);
    run.files.TouchPath(NoticeStamp(run, name, cause));
    Log(run, name + ": told the sysop " + sysop + ": " + title);
    return true;
  }
  UnlockImport(run);
  Log(run, name + ": cannot append the notice for the sysop to " + run.import.file);
  return false;
}

// The last ERROR.LOG entry, for a notice about an execution error.
std::string ErrorLogLines(Files& files, const std::string& kind) {
  if (kind != "failed" || !files.IsFile(kErrorLogFile)) return std::string();
  std::string log;
  for (char c : files.ReadText(kErrorLogFile))
    if (c != '\r') log.push_back(c);
  std::vector<std::string> lines = SplitLines(log);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text = "Last ERROR.LOG entry:";
  for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
    text += "\n" + lines[i];
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void Report(GlueRun& run, const std::string& name, const std::string& cause,
            const std::string& title, const std::string& since,
            const std::vector<std::string>& lines) {
  Log(run, name + ": " + title);
  if (NoticeDue(run, name, cause, since)) Notify(run, name, cause, title, lines);
}

std::string FeedBackCommand(const GlueRun& run, const std::string& name, const std::string& file) {
  return run.program + " -n " + name + " " + file;
}

void ReportKept(GlueRun& run, const std::string& name) {
  for (const std::string kind : {"failed", "crashed", "kept"}) {
    std::string file = RequestFileName(name) + "." + kind;
    if (run.files.SizeOf(file) <= 0) continue;
    size_t count = ReadRequests(run.files.ReadText(file)).messages.size();
    std::string why = kind == "failed" ? "talvorin met an execution error (ERROR.LOG)"
                      : kind == "crashed"
                          ? "talvorin died on them three times without getting further"
                          : "they are addressed to another server than " + ServerAddress(run.files);
    if (!NoticeDue(run, name, kind, file)) continue;
    std::string path = run.files.CurrentDirectory() + "/" + file;
    Notify(run, name, kind, name + ": " + std::to_string(count) + " request(s) kept in " + file,
           {"Server " + name + " keeps " + std::to_string(count) + " request(s) unanswered in",
            path, "because " + why + ".", "Once the cause is mended, answer them with",
            FeedBackCommand(run, name, path), ErrorLogLines(run.files, kind)});
  }
}

void CheckRouteForm(GlueRun& run, const std::string& name) {
  std::string address = ServerAddress(run.files);
  if (address.find('@') == std::string::npos) return;
  for (bool server_side : {true, false}) {
    if (server_side && !run.server_dir_ok) continue;
    if (FirstLine(run.files.ReadText(StampIn(run, name, "route", server_side))) == address) return;
  }
  std::string bare = address.substr(0, address.find('@'));
  std::string setup = run.files.CurrentDirectory() + "/" + SetupFile(run.files);
  Log(run,
      name + ": line 2 of " + setup + " is " + address +
          ": the fbb BBS drops the route of every reply sent from such an address; write the bare "
          "server name " +
          bare);
  if (Notify(run, name, "route", name + ": server address " + address + " loses routes",
             {"Line 2 of " + setup + ",", "the server address, is " + address + ".",
              "The fbb BBS drops the addressee's route from every reply whose send",
              "line ends in \"< NAME@BBS\", so replies to users of other BBSs stay here.",
              "Write the bare server name " + bare + " as line 2."}))
    run.files.WriteAtomic(NoticeStamp(run, name, "route"), address + "\n");
}

}  // namespace talvorin::glue
