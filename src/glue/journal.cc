// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Settling the journal of a delivery into the import file.

#include "glue/journal.h"

#include <string_view>
#include <vector>

#include "glue/crash_points.h"
#include "glue/glue_text.h"

namespace talvorin::glue {

namespace {

// Whether FILE holds all of STAGE at OFFSET or after it (a writer that ignored the lock may
// have come first), ends after a proper beginning of it there, or neither.
enum class Found { kWhole, kPart, kNone, kUnknown };
Found Compare(Files& files, const std::string& file, int64_t offset, const std::string& stage) {
  std::string want, bytes;
  if (!files.ReadWholeFile(stage, &want) || !files.ReadWholeFile(file, &bytes))
    return Found::kUnknown;
  std::string_view got = offset < static_cast<int64_t>(bytes.size())
                             ? std::string_view(bytes).substr(static_cast<size_t>(offset))
                             : std::string_view();
  if (got.find(want) != std::string_view::npos) return Found::kWhole;
  if (got.size() < want.size() && !got.empty() && want.starts_with(got)) return Found::kPart;
  return Found::kNone;
}

// An "append ID SIZE" journal: kDelivered when the stage is in the import file, kRedo when
// not (a part of it cut off first), kUnknown when that cannot be told or done.
Settled SettleAppend(GlueRun& run, const std::string& id, int64_t size, const std::string& stage) {
  const std::string& import = run.import.file;
  if (run.files.Exists(import) && (id == "none" || run.files.Identity(import) == id)) {
    if (id == "none") size = 0;
    switch (Compare(run.files, import, size, stage)) {
      case Found::kWhole:
        return Settled::kDelivered;
      case Found::kPart:
        Log(run, "cutting off a reply half appended to " + import + " by a run that died");
        if (!run.files.TruncatePath(import, size)) return Settled::kUnknown;
        run.files.SyncPath(import);
        return Settled::kRedo;
      case Found::kNone:
        return Settled::kRedo;
      case Found::kUnknown:
        return Settled::kUnknown;
    }
  } else if (id != "none") {
    std::string now = run.files.Identity(import);
    Log(run, import + " was taken in by the BBS (was " + id + ", now " +
                 (now.empty() ? "none" : now) + ") before the delivery of " + stage +
                 " was settled; delivering it again");
  }
  return Settled::kRedo;
}

// A "create" (or, from an earlier version, "rename") journal: delivered once its temporary
// file is gone, or is the import file itself (linked there, where the file system cannot
// rename without replacing, by a run killed before it removed the temporary name). Else the
// journal goes before the temporary file, so that a run killed in between does not take
// "temporary file gone" for "renamed into place".
Settled SettleNewFile(GlueRun& run, const std::string& journal, const std::string& stage) {
  std::string tmp = RenameTemporary(run.import.file, stage);
  if (!run.files.Exists(tmp) || run.files.SameFile(tmp, run.import.file)) {
    run.files.RemovePath(tmp);
    return Settled::kDelivered;
  }
  if (!run.files.RemovePath(journal)) return Settled::kUnknown;
  run.files.SyncPath(DirectoryOf(journal));
  CrashPoint(run, "after-settle-journal");
  run.files.RemovePath(tmp);
  CrashPoint(run, "after-settle-temporary");
  return Settled::kRedo;
}

}  // namespace

std::string JournalOf(const std::string& stage) {
  return stage.substr(0, stage.size() - 6) + ".journal";
}

std::string StageOf(const std::string& journal) {
  return journal.substr(0, journal.size() - 8) + ".stage";
}

std::string RenameTemporary(const std::string& import, const std::string& stage) {
  std::string base = BaseName(stage);
  if (!base.empty() && base[0] == '.') base.erase(0, 1);
  return import + ".talvorin-" + base;
}

Settled Settle(GlueRun& run, const std::string& journal) {
  std::string stage = StageOf(journal), text;
  bool missing = false;
  if (!run.files.ReadRecord(journal, &text, &missing))
    return missing ? Settled::kRedo : Settled::kUnknown;
  std::vector<std::string> words = Words(FirstLine(text));
  std::string mode = Word(words, 0);
  if (mode == "delivered") return Settled::kDelivered;
  // A stage is removed only once it is in the import file, and its journal after it: a journal
  // whose stage is gone is of a delivery done, and only goes.
  if (!run.files.Exists(stage)) {
    if (!run.files.RemovePath(journal)) return Settled::kUnknown;
    run.files.SyncPath(DirectoryOf(journal));
    return Settled::kDelivered;
  }
  Settled settled = Settled::kRedo;
  if (mode == "append")
    settled = SettleAppend(run, Word(words, 1), ToNumber(Word(words, 2)), stage);
  else if (mode == "create" || mode == "rename")
    settled = SettleNewFile(run, journal, stage);
  if (settled == Settled::kUnknown) return settled;
  if (settled == Settled::kDelivered)
    return run.files.WriteAtomic(journal, "delivered\n") ? Settled::kDelivered : Settled::kUnknown;
  if (!run.files.RemovePath(journal)) return Settled::kUnknown;
  run.files.SyncPath(DirectoryOf(journal));
  return Settled::kRedo;
}

}  // namespace talvorin::glue
