// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Running talvorin over a server directory's requests.

#include "glue/run_talvorin.h"

#include <functional>
#include <vector>

#include "files/file_names.h"
#include "glue/crash_points.h"
#include "glue/glue_text.h"
#include "glue/notices.h"
#include "glue/requests.h"
#include "glue/server_directory.h"
#include "glue/take_in.h"

namespace talvorin::glue {

namespace {

std::string FindTalvorin(GlueRun& run) {
  if (!run.settings.talvorin.value.empty()) return run.settings.talvorin.value;
  // The glue installed under PREFIX/libexec/talvorin finds PREFIX/bin/talvorin without PATH,
  // which cron keeps short; in the build tree, talvorin stands beside it.
  std::string self = DirectoryOf(run.processes.ProgramPath());
  for (const std::string& candidate : {self + "/../../bin/talvorin", self + "/talvorin"}) {
    if (run.files.IsExecutable(candidate)) return run.files.RealPath(candidate);
  }
  return run.processes.FindInPath("talvorin");
}

// talvorin's screen lines, less the blanks that pad them to the screen's width.
void LogScreen(GlueRun& run, const std::string& name, const std::string& output) {
  for (std::string line : SplitLines(output)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) Log(run, name + ": " + line);
  }
}

// The rest of NAME.IN, from the first request talvorin has not answered, goes to
// NAME.IN.crashed. The next talvorin run then finds nothing more to read, cuts its files back
// to what was complete and ends normally.
bool SetAside(GlueRun& run, const std::string& name) {
  const std::string request = RequestFileName(name),
                    progress = request + std::string(kProgressSuffix);
  int64_t offset = 0;
  std::string record;
  if (run.files.ReadWholeFile(progress, &record)) {
    PathInfo held = run.files.StatPath(request);
    if (!UnansweredFrom(record, held.device, held.inode, run.files.ReadText(request), &offset)) {
      // Without the place, talvorin's files cannot be cut back to whole replies.
      const std::string here = run.files.CurrentDirectory();
      Report(run, name, "crashed", name + ": talvorin dies on " + request, "",
             {"talvorin died three times on " + here + "/" + request + ",",
              "and its progress file cannot be read (" + progress +
                  ": no progress record of a known form).",
              "The requests stay in " + request + "; see the glue log."});
      return false;
    }
  }
  std::string error;
  if (!run.files.MoveTail(request, offset, request + ".crashed", &error)) {
    Log(run, name + ": cannot set the requests talvorin dies on aside in " + request + ".crashed");
    return false;
  }
  run.files.SyncPath(".");
  Log(run, name + ": talvorin died three times on " + request +
               "; its unanswered requests are set aside in " + request + ".crashed");
  return true;
}

// A death counts against NAME.IN as far as talvorin had got with it: one after progress
// starts the count again. False when the third could not set the rest aside.
bool CountDeath(GlueRun& run, const std::string& name, int signal) {
  const std::string request = RequestFileName(name), deaths = DeathsFileName(name);
  std::string progress;
  std::string now = run.files.Identity(request) + " " +
                    (run.files.ReadWholeFile(request + std::string(kProgressSuffix), &progress)
                         ? std::to_string(std::hash<std::string>()(progress))
                         : std::string("none"));
  std::vector<std::string> last = Words(FirstLine(run.files.ReadText(deaths)));
  int64_t count = Word(last, 0) + " " + Word(last, 1) == now ? ToNumber(Word(last, 2)) + 1 : 1;
  run.files.WriteAtomic(deaths, now + " " + std::to_string(count) + "\n");
  Log(run, name + ": talvorin died of signal " + std::to_string(signal) + " on " + request + " (" +
               std::to_string(count) + " time(s) without progress); running it again");
  if (count < 3) return true;
  if (!SetAside(run, name)) return false;
  run.files.RemovePath(deaths);
  return true;
}

// Why talvorin, which ended on its own, left NAME.IN: it could not be run, there is no setup
// file, or it gave up (too little memory, another run at work); told to the sysop.
void ReportLeft(GlueRun& run, const std::string& name, const std::string& bin, int status) {
  const std::string request = RequestFileName(name), here = run.files.CurrentDirectory();
  if (status == 126 || status == 127) {
    Report(
        run, name, "talvorin", name + ": cannot run " + bin + "; requests wait in " + request, "",
        {"The glue cannot run " + bin + " (exit status " + std::to_string(status) + ").",
         "Requests wait in " + here + "/" + request + " and are answered by the next glue run."});
  } else if (SetupFile(run.files).empty()) {
    Report(run, name, "setup", name + ": no TALVORIN.CFG; requests wait in " + request, "",
           {"Server " + name + " has no setup file TALVORIN.CFG in " + here + ".",
            "Requests wait in " + here + "/" + request + " and are answered by the first",
            "glue run after the setup file is written."});
  } else {
    Report(run, name, "left", name + ": talvorin left " + request + " unanswered", "",
           {"talvorin ended without answering " + here + "/" + request,
            "(too little memory, or another talvorin run holds it: see the glue log).",
            "The requests are answered by the next glue run."});
  }
}

}  // namespace

bool Answer(GlueRun& run, const std::string& name) {
  const std::string request = RequestFileName(name);
  for (int runs = 0; run.files.Exists(request) || MergeQueue(run, name); ++runs) {
    std::string bin = FindTalvorin(run);
    if (bin.empty()) {
      Report(run, name, "talvorin", name + ": talvorin not found; requests wait in " + request, "",
             {"The glue cannot find the talvorin program (set TALVORIN in "
              "/etc/talvorin/glue.conf).",
              "Requests wait in " + run.files.CurrentDirectory() + "/" + request +
                  " and are answered by the next glue run."});
      return false;
    }
    if (runs >= 6) {
      Log(run, name + ": talvorin ran " + std::to_string(runs) + " times in this run; " + request +
                   " is left for the next");
      return false;
    }
    std::string ran_on = run.files.Identity(request), output;
    int status = run.processes.RunProgram({bin, "/:" + name}, &output);
    LogScreen(run, name, output);
    CrashPoint(run, "after-talvorin");
    if (!run.files.Exists(request)) continue;  // answered; requests queued meanwhile come next
    // Requests taken in after talvorin had deleted the file it answered.
    if (run.files.Identity(request) != ran_on) continue;
    if (status > 128) {
      if (!CountDeath(run, name, status - 128)) return false;
      continue;
    }
    run.files.RemovePath(DeathsFileName(name));
    ReportLeft(run, name, bin, status);
    return false;
  }
  run.files.RemovePath(DeathsFileName(name));
  return true;
}

}  // namespace talvorin::glue
