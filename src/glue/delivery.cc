// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Delivery into the BBS's import file: stage, journal, settle.

#include "glue/delivery.h"

#include <string_view>

#include "files/file_names.h"
#include "glue/crash_points.h"
#include "glue/journal.h"
#include "glue/lock_files.h"
#include "glue/server_directory.h"

namespace talvorin::glue {

namespace {

// The import file as it stands before a delivery: its identity ("none" when missing) and size.
struct ImportBefore {
  std::string id = "none";
  int64_t size = 0;
};

// The import file with the stage's bytes written to a temporary file beside it, recorded in
// the journal, and renamed over it.
bool DeliverByRename(GlueRun& run, const std::string& stage, const std::string& journal,
                     const std::string& bytes, const ImportBefore& before, std::string* why) {
  const std::string& import = run.import.file;
  std::string tmp = RenameTemporary(import, stage), old, error;
  if ((before.id != "none" && !run.files.ReadWholeFile(import, &old)) ||
      !run.files.RemovePath(tmp) || !run.files.AppendOnce(tmp, old + bytes, true, &error)) {
    *why = "cannot write " + tmp;
    run.files.RemovePath(tmp);
    return false;
  }
  if (before.id != "none") run.files.CopyMode(import, tmp);
  CrashPoint(run, "before-journal");
  if (!run.files.WriteRecord(journal, "rename " + run.files.Identity(tmp) + " " + before.id + " " +
                                          std::to_string(before.size) + "\n")) {
    *why = "cannot write " + run.files.CurrentDirectory() + "/" + journal;
    return false;
  }
  CrashPoint(run, "after-journal");
  if (!run.files.RenamePath(tmp, import)) {
    *why = "cannot rename " + tmp + " to " + import;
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
    bool done = mode == ImportMode::kRename
                    ? DeliverByRename(run, stage, journal, bytes, before, why)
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
  const std::string stage = StageFileName(name);
  if (run.files.Exists(RequestFileName(name)) || !run.files.Exists(ReplyFileName(name)))
    return true;
  if (run.files.Exists(stage)) return true;
  // No flush of the directory here: the delivery's journal, in the same directory, is
  // flushed with it before a byte of the stage reaches the import file.
  if (!run.files.RenamePath(ReplyFileName(name), stage)) return false;
  CrashPoint(run, "after-stage");
  return true;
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
