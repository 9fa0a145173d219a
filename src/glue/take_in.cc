// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Taking requests in: the server hook's and the fed-back files' way into NAME.IN.

#include "glue/take_in.h"

#include "files/file_names.h"
#include "glue/crash_points.h"
#include "glue/not_requests.h"
#include "glue/notices.h"
#include "glue/requests.h"
#include "glue/server_directory.h"
#include "text/dos_names.h"

namespace talvorin::glue {

namespace {

// True when `path` ends in ".IN" in any case: a request file.
bool IsRequestFile(const std::string& path) {
  return path.size() >= kRequestSuffix.size() &&
         NamesEqualFolded(std::string_view(path).substr(path.size() - kRequestSuffix.size()),
                          kRequestSuffix);
}

// The requests of a file split by their addressee: this server's (all of them when the setup
// file names no address), and those of other servers, with the first other addressee.
struct Sorted {
  std::string ours, others, first_other;
};

Sorted SortByAddressee(const RequestFile& requests, const std::string& address) {
  Sorted sorted;
  if (address.empty() || requests.messages.empty()) {
    sorted.ours = requests.bytes;
    return sorted;
  }
  const std::string call = address.substr(0, address.find('@'));
  for (const MessageSpan& message : requests.messages) {
    std::string_view text =
        std::string_view(requests.bytes).substr(message.begin, message.end - message.begin);
    if (message.addressee.empty() || message.addressee == call) {
      sorted.ours += text;
    } else {
      sorted.others += text;
      if (sorted.first_other.empty()) sorted.first_other = message.addressee;
    }
  }
  return sorted;
}

// Appends requests to NAME.IN, which talvorin holds while it answers the file; a server hook
// waits for it only within its short budget (`busy` then set).
bool AppendToRequests(GlueRun& run, const std::string& request, std::string_view bytes,
                      std::string* error, bool* busy) {
  if (!run.hook) return AppendRequests(run.files, request, bytes, error);
  return AppendRequests(run.files, request, bytes, error, HookWait(run), busy);
}

// This server's requests into NAME.IN, or, while talvorin is at work on it, into the queue
// (`queued` then set); `new_entry` set when a file is new in the directory.
bool AddOurs(GlueRun& run, const std::string& name, const std::string& ours, std::string* why,
             bool* queued, bool* new_entry) {
  bool busy = false;
  if (ours.empty() || AppendToRequests(run, RequestFileName(name), ours, why, &busy)) return true;
  // talvorin is at work on NAME.IN: the requests wait beside it for the next run.
  const std::string queue = QueueFileName(name);
  if (busy && !run.files.Exists(queue)) *new_entry = true;
  *queued = busy && AppendToRequests(run, queue, ours, why, &busy);
  return *queued;
}

// The requests into this server directory: false with `why` set when it will not take them.
bool TakeInHere(GlueRun& run, const std::string& name, const std::string& file,
                const RequestFile& requests, std::string* why) {
  const std::string target = RequestFileName(name), kept = RequestFileName(name) + ".kept";
  if (run.files.SameFile(file, target)) {
    *why = file + " and " + target + " are the same file";
    return false;
  }
  const std::string address = ServerAddress(run.files);
  const Sorted sorted = SortByAddressee(requests, address);
  const bool fed_back_kept = run.files.SameFile(file, kept);
  const bool others = !sorted.others.empty();
  // The directory is flushed only when a file is new in it: the appends flush the files.
  bool new_entry =
      (!sorted.ours.empty() && !run.files.Exists(target)) || (others && !run.files.Exists(kept));
  if (others && !fed_back_kept && !AppendRequests(run.files, kept, sorted.others, why))
    return false;
  bool queued = false;
  if (!AddOurs(run, name, sorted.ours, why, &queued, &new_entry)) {
    // What went to NAME.IN.kept stays there; the rest waits in FILE, which is cut to it.
    if (others && !fed_back_kept) run.files.WriteAtomic(file, sorted.ours);
    return false;
  }
  if (new_entry) run.files.SyncPath(".");
  CrashPoint(run, "after-request-in");
  const std::string here = run.files.CurrentDirectory();
  if (fed_back_kept && others) {
    if (!sorted.ours.empty()) run.files.WriteAtomic(file, sorted.others);
    Log(run, name + ": a request in " + file + " is still addressed to " + sorted.first_other +
                 ", but " + here + " answers as " + address + "; it stays there");
    return true;
  }
  run.files.RemovePath(file);
  CrashPoint(run, "after-request-removed");
  if (others)
    Log(run, name + ": a request in " + file + " is addressed to " + sorted.first_other + ", but " +
                 here + " answers as " + address + "; kept in " + kept);
  if (queued)
    Log(run, name + ": talvorin is at work on " + target + "; the requests wait in " +
                 QueueFileName(name) + " for the next glue run");
  return true;
}

// The requests kept beside FILE, when the server directory will not take them.
bool KeepBeside(GlueRun& run, const std::string& name, const std::string& file,
                const RequestFile& requests, const std::string& why) {
  const std::string kept = RequestFileName(name) + ".kept";
  std::string target = DirectoryOf(file) + "/" + kept, error;
  Log(run, name + ": cannot add " + file + " to " + run.server_path + "/" + RequestFileName(name) +
               " (" + why + ")");
  if (run.files.SameFile(file, target)) {
    Log(run, name + ": the requests stay in " + file + " until the server directory takes them");
    return true;
  }
  if (AppendRequests(run.files, target, requests.bytes, &error)) {
    run.files.SyncPath(DirectoryOf(target));
    run.files.RemovePath(file);
    Report(run, name, "kept-out", name + ": request(s) kept in " + kept, "",
           {"Server " + name + " cannot take requests into " + run.server_path + ":", why,
            "They are kept in " + target + ".",
            "Once the server directory is writable, answer them with",
            FeedBackCommand(run, name, target)});
    return true;
  }
  Report(
      run, name, "kept-out", name + ": a request could be kept nowhere", "",
      {"Server " + name + " can neither take requests into " + run.server_path + " (" + why + ")",
       "nor keep them beside " + file + ".", "The BBS keeps the request unanswered."});
  return false;
}

}  // namespace

bool AppendRequests(Files& files, const std::string& path, std::string_view bytes,
                    std::string* error, double wait, bool* busy) {
  const BeforeAppend drop_stale_progress = [&](int64_t size, std::string* failure) {
    if (size != 0 || !IsRequestFile(path)) return true;
    const std::string progress = path + std::string(kProgressSuffix);
    if (files.RemovePath(progress)) return true;
    *failure = progress + ": cannot be removed";
    return false;
  };
  std::string handed(bytes);
  HandOverEndMarks(&handed);
  return files.AppendLocked(path, handed, error, drop_stale_progress, wait, busy);
}

bool TakeIn(GlueRun& run, const std::string& name, const std::string& file) {
  std::string why = "cannot enter it";
  std::string bytes, error;
  if (!run.files.ReadWholeFile(file, &bytes, &error)) {
    Log(run, name + ": cannot read " + file + " (" + error + ")");
    return false;
  }
  RequestFile requests = ReadRequests(bytes);
  if (requests.end_marks > 0)
    Log(run, name + ": " + file + " holds " + std::to_string(requests.end_marks) +
                 " end-of-file mark(s) (1Ah), which would end " + RequestFileName(name) +
                 " for talvorin; handed over as blanks (line feeds at its end)");
  DropNonRequests(run, name, run.server_dir_ok ? ServerAddress(run.files) : std::string(),
                  MessageSource::kRequests, &requests);
  if (run.server_dir_ok && TakeInHere(run, name, file, requests, &why)) return true;
  return KeepBeside(run, name, file, requests, why);
}

bool MergeQueue(GlueRun& run, const std::string& name) {
  const std::string queue = QueueFileName(name), request = RequestFileName(name);
  if (run.files.Exists(request) || !run.files.Exists(queue)) return false;
  std::unique_ptr<HeldFlock> lock = run.files.TakeFlock(queue, run.hook ? HookWait(run) : 5);
  if (!lock || !run.files.RenameNoReplace(queue, request)) return false;
  run.files.SyncPath(".");
  CrashPoint(run, "after-queue-taken");
  return true;
}

}  // namespace talvorin::glue
