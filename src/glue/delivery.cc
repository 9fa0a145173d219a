// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Delivery into the BBS's import file: stage, journal, settle.

#include "glue/delivery.h"

#include <string_view>

#include "files/file_names.h"
#include "glue/crash_points.h"
#include "glue/journal.h"
#include "glue/lock_files.h"
#include "glue/reply_bound.h"
#include "glue/requests.h"
#include "glue/server_directory.h"

namespace talvorin::glue {

namespace {

// The import file as it stands before a delivery: its identity ("none" when missing) and size.
struct ImportBefore {
  std::string id = "none";
  int64_t size = 0;
};

// The stage's replies, each with a bulletin identifier of its own in its send line, kept in
// the stage so that a delivery made again gives the same ones. False when the stage cannot be
// rewritten.
bool IdentifyReplies(GlueRun& run, const std::string& stage, std::string* bytes, std::string* why) {
  const std::string here = run.files.CurrentDirectory() + "/" + stage;
  std::string identified =
      WithBids(*bytes, run.processes.HostName() + " " + here + " " + run.files.Identity(stage) +
                           " " + std::to_string(run.files.StatPath(stage).modified_ns));
  if (identified == *bytes) return true;
  if (!run.files.WriteAtomic(stage, identified)) {
    *why = "cannot write " + here;
    return false;
  }
  *bytes = identified;
  CrashPoint(run, "after-bids");
  return true;
}

// An import file that stands has not been taken in by the BBS yet: it waits for it to go, at
// most the lock wait, letting go of the BBS's lock file meanwhile (a BBS that honours it could
// not import otherwise). False, with `why`, when it stays or the import file cannot be had
// again.
bool WaitForImportTaken(GlueRun& run, const std::string& journal, std::string* why) {
  const double deadline =
      run.environment.MonotonicSeconds() + SecondsOf(run.settings.lock_wait, 30);
  const std::string record = run.files.CurrentDirectory() + "/" + journal;
  while (run.files.Exists(run.import.file)) {
    UnlockImport(run);
    if (run.environment.MonotonicSeconds() >= deadline) {
      *why = "the BBS has not yet taken in its import file " + run.import.file;
      return false;
    }
    run.environment.SleepSeconds(0.2);
    if (!LockImport(run, record, why)) return false;
  }
  return true;
}

// For a BBS that may read its import file at any time and deletes it by name once read: a new
// import file, made only where none stands, so that a file the BBS may be reading, or be about
// to delete, is never written. The replies get their identifiers, then go to a temporary file
// beside the import file, recorded in the journal, renamed into place unless a file stands
// there. False, with `why`, when it cannot be made now; the import file may then be let go.
bool DeliverAsNewFile(GlueRun& run, const std::string& stage, const std::string& journal,
                      std::string* bytes, std::string* why) {
  const std::string& import = run.import.file;
  if (!IdentifyReplies(run, stage, bytes, why) || !WaitForImportTaken(run, journal, why))
    return false;
  std::string tmp = RenameTemporary(import, stage), error;
  if (!run.files.RemovePath(tmp) || !run.files.AppendOnce(tmp, *bytes, true, &error)) {
    *why = "cannot write " + tmp;
    run.files.RemovePath(tmp);
    return false;
  }
  CrashPoint(run, "before-journal");
  if (!run.files.WriteRecord(journal, "create " + run.files.Identity(tmp) + "\n")) {
    *why = "cannot write " + run.files.CurrentDirectory() + "/" + journal;
    return false;
  }
  CrashPoint(run, "after-journal");
  if (!run.files.RenameNoReplace(tmp, import)) {
    *why = run.files.Exists(import) ? "a new import file " + import + " stood there meanwhile"
                                    : "cannot rename " + tmp + " to " + import;
    return false;
  }
  run.files.SyncPath(DirectoryOf(import));
  CrashPoint(run, "after-rename");
  return true;
}

// The journal written, then the stage's bytes appended to the import file in one write.
bool DeliverByAppend(GlueRun& run, const std::string& journal, const std::string& bytes,
                     const ImportBefore& before, std::string* why) {
  const std::string& import = run.import.file;
  if (!run.files.WriteRecord(journal,
                             "append " + before.id + " " + std::to_string(before.size) + "\n")) {
    *why = "cannot write " + run.files.CurrentDirectory() + "/" + journal;
    return false;
  }
  CrashPoint(run, "after-journal");
  std::string error;
  if (CrashesAt(run, "mid-append")) {
    run.files.AppendOnce(import, std::string_view(bytes).substr(0, bytes.size() / 2), true, &error);
    CrashPoint(run, "mid-append");
  }
  if (!run.files.AppendOnce(import, bytes, true, &error)) {
    *why = "cannot append to " + import;
    Settle(run, journal);  // a part appended is cut off, or the journal is left to a later run
    return false;
  }
  CrashPoint(run, "after-append");
  return true;
}

// With the import file held: the journal settled, the stage delivered unless it is already,
// and the stage removed, then its journal. The stage gone is the mark of a delivery done: a
// journal without its stage is only removed.
bool DeliverHeld(GlueRun& run, const std::string& stage, ImportMode mode, std::string* why) {
  const std::string journal = JournalOf(stage);
  const Settled settled = Settle(run, journal);
  std::string bytes;
  if (settled == Settled::kUnknown || !run.files.ReadWholeFile(stage, &bytes)) {
    *why = "cannot settle the delivery of " + run.files.CurrentDirectory() + "/" + stage;
    return false;
  }
  if (settled != Settled::kDelivered && !bytes.empty()) {
    ImportBefore before;
    if (run.files.Exists(run.import.file)) {
      before.id = run.files.Identity(run.import.file);
      before.size = run.files.SizeOf(run.import.file);
    }
    bool done = mode == ImportMode::kRename ? DeliverAsNewFile(run, stage, journal, &bytes, why)
                                            : DeliverByAppend(run, journal, bytes, before, why);
    if (!done) return false;
  }
  if (!run.files.RemovePath(stage)) {
    *why = "cannot remove " + run.files.CurrentDirectory() + "/" + stage;
    return false;
  }
  run.files.SyncPath(".");
  CrashPoint(run, "after-stage-removed");
  run.files.RemovePath(journal);
  CrashPoint(run, "after-journal-removed");
  return true;
}

}  // namespace

bool Deliver(GlueRun& run, const std::string& stage, ImportMode mode, std::string* why) {
  if (!run.files.Exists(stage)) {
    run.files.RemovePath(JournalOf(stage));
    return true;
  }
  if (!LockImport(run, run.files.CurrentDirectory() + "/" + JournalOf(stage), why)) return false;
  bool delivered = DeliverHeld(run, stage, mode, why);
  UnlockImport(run);
  return delivered;
}

bool StageReplies(GlueRun& run, const std::string& name) {
  if (run.files.Exists(StageFileName(name))) return true;
  return BoundReplies(run, name);
}

bool DeliverReplies(GlueRun& run, const std::string& name, ImportMode mode) {
  const std::string stage = StageFileName(name);
  std::string why;
  if (Deliver(run, stage, mode, &why) && StageReplies(run, name) && Deliver(run, stage, mode, &why))
    return true;
  // Not told through the BBS: the import file is what failed.
  Log(run, name + ": replies wait in " + run.files.CurrentDirectory() + " for the next glue run: " +
               (why.empty() ? "cannot stage " + ReplyFileName(name) : why));
  return false;
}

bool DeliverStagedHoldFiles(GlueRun& run, ImportMode mode) {
  for (const std::string& name : run.files.ListDirectory(".")) {
    std::string why;
    if (name.starts_with(".hold.") && name.ends_with(".stage") && !Deliver(run, name, mode, &why))
      return false;
  }
  return true;
}

}  // namespace talvorin::glue
