// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The BBS's lock files, and the import file held under them.

#include "glue/lock_files.h"

#include <vector>

#include "glue/glue_text.h"
#include "glue/journal.h"

namespace talvorin::glue {

namespace {

// What a glue run writes into a lock file it takes: who it is, and the journal of the
// delivery it makes under the lock ("-" for none).
std::string LockText(GlueRun& run, const std::string& journal) {
  int pid = run.processes.OwnProcessId();
  return "talvorin-glue " + std::to_string(pid) + " " + run.processes.ProcessStart(pid) + " " +
         run.processes.BootId() + " " + (journal.empty() ? "-" : journal) + "\n";
}

// What glue runs that died while creating the lock file left beside it.
void RemoveDeadCreations(GlueRun& run, const std::string& lock_file) {
  std::string prefix = BaseName(lock_file) + ".talvorin-";
  for (const std::string& name : run.files.ListDirectory(DirectoryOf(lock_file))) {
    if (!name.starts_with(prefix)) continue;
    std::string pid = name.substr(prefix.size());
    if (!run.processes.ProcessExists(static_cast<int>(ToNumber(pid))))
      run.files.RemovePath(DirectoryOf(lock_file) + "/" + name);
  }
}

// Why an exclusive creation failed otherwise than on an existing lock file.
std::string CreationError(const std::string& lock_file, const std::string& error) {
  if (error == "ENOENT") return "the directory of " + lock_file + " is missing";
  if (error == "EACCES" || error == "EROFS")
    return "the directory of " + lock_file + " is not writable (" + error + ")";
  return "cannot create " + lock_file + ": " + error;
}

// A lock file that exists: removed, true, when its holder is gone (a dead glue run's delivery
// settled first) or it is abandoned; false when it is held, or (with `why` set) when the
// delivery it names cannot be settled.
bool RemoveIfStale(GlueRun& run, const std::string& lock_file, std::string* why) {
  std::string left;
  LockHolder holder = HolderOf(run, lock_file, &left);
  if (holder == LockHolder::kDeadGlue) {
    if (!left.empty() && Settle(run, left) == Settled::kUnknown) {
      *why = "cannot settle the delivery " + left + " of the glue run that died";
      return false;
    }
    Log(run, "removed the lock " + lock_file + " left by a glue run that died");
  } else if (holder == LockHolder::kAbandoned) {
    Log(run, "removed the lock " + lock_file + ", held for more than an hour");
  } else {
    return false;
  }
  run.files.RemovePath(lock_file);
  return true;
}

}  // namespace

LockHolder HolderOf(GlueRun& run, const std::string& lock_file, std::string* journal) {
  std::vector<std::string> words = Words(FirstLine(run.files.ReadText(lock_file)));
  if (Word(words, 0) == "talvorin-glue") {
    int pid = static_cast<int>(ToNumber(Word(words, 1)));
    std::string start = Word(words, 2);
    if (start.empty()) {
      if (run.processes.ProcessExists(pid)) return LockHolder::kHeld;
    } else if (Word(words, 3) == run.processes.BootId() &&
               run.processes.ProcessStart(pid) == start) {
      return LockHolder::kHeld;
    }
    std::string left = Word(words, 4);
    if (journal && left != "-") *journal = left;
    return LockHolder::kDeadGlue;
  }
  PathInfo info = run.files.StatPath(lock_file);
  if (!info.exists) return LockHolder::kHeld;
  if (run.environment.NowSeconds() - info.modified_ns / 1000000000 > run.bbs->AbandonedLockAge())
    return LockHolder::kAbandoned;
  return LockHolder::kHeld;
}

bool TakeLockFile(GlueRun& run, const std::string& lock_file, const std::string& journal,
                  double wait, std::string* why) {
  double deadline = run.environment.MonotonicSeconds() + wait;
  RemoveDeadCreations(run, lock_file);
  for (;;) {
    std::string error;
    if (run.files.CreateExclusive(lock_file, LockText(run, journal), &error)) return true;
    if (error != "EEXIST") {
      *why = CreationError(lock_file, error);
      return false;
    }
    std::string unsettled;
    if (RemoveIfStale(run, lock_file, &unsettled)) continue;
    if (!unsettled.empty()) {
      *why = unsettled;
      return false;
    }
    if (run.environment.MonotonicSeconds() >= deadline) {
      *why = run.hook ? "the lock " + lock_file + " is held by another program"
                      : "the lock " + lock_file + " is still held after " +
                            std::to_string(static_cast<int64_t>(wait)) + "s";
      return false;
    }
    run.environment.SleepSeconds(0.2);
  }
}

void DropLockFile(GlueRun& run, const std::string& lock_file) {
  if (lock_file.empty()) return;
  std::vector<std::string> words = Words(FirstLine(run.files.ReadText(lock_file)));
  if (Word(words, 0) == "talvorin-glue" &&
      Word(words, 1) == std::to_string(run.processes.OwnProcessId()))
    run.files.RemovePath(lock_file);
}

bool LockImport(GlueRun& run, const std::string& journal, std::string* why) {
  ImportHold& import = run.import;
  import.file = run.bbs->ImportFile();
  if (import.file.empty()) {
    *why = run.bbs->NoImportFileHint();
    return false;
  }
  std::string dir = DirectoryOf(import.file);
  if (!run.files.StatPath(dir).is_directory) {
    *why = "the import directory " + dir + " is missing";
    return false;
  }
  double wait = SecondsOf(run.settings.lock_wait, 30);
  // An import file in the server directory this run holds: that flock is the import's too, and
  // a second one on the directory would wait for the first.
  const bool held = run.server_flock && run.files.SameFile(dir, ".");
  if (!held) import.directory_flock = run.files.TakeFlock(dir, run.hook ? HookWait(run) : wait);
  if (!held && !import.directory_flock) {
    *why = "another glue run has held " + dir + " for more than " +
           (run.hook ? std::string("a moment") : std::to_string(static_cast<int64_t>(wait)) + "s");
    UnlockImport(run);
    return false;
  }
  import.lock_file = run.bbs->LockFileFor(import.file, run.settings.import_lock.value);
  if (!import.lock_file.empty() &&
      !TakeLockFile(run, import.lock_file, journal, run.hook ? 0 : wait, why)) {
    import.lock_file.clear();
    UnlockImport(run);
    return false;
  }
  return true;
}

void UnlockImport(GlueRun& run) {
  DropLockFile(run, run.import.lock_file);
  run.import.lock_file.clear();
  run.import.directory_flock.reset();
}

void ClearStaleImportLock(GlueRun& run) {
  std::string import = run.bbs->ImportFile();
  if (import.empty()) return;
  std::string lock_file = run.bbs->LockFileFor(import, run.settings.import_lock.value);
  if (lock_file.empty() || !run.files.Exists(lock_file) ||
      HolderOf(run, lock_file, nullptr) == LockHolder::kHeld)
    return;
  std::string why;
  if (LockImport(run, "-", &why)) UnlockImport(run);
}

}  // namespace talvorin::glue
