// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Taking requests in from the BBS's export file.

#include "glue/export_file.h"

#include <string_view>

#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "glue/crash_points.h"
#include "glue/glue_text.h"
#include "glue/lock_files.h"
#include "glue/not_requests.h"
#include "glue/notices.h"
#include "glue/requests.h"
#include "glue/server_directory.h"
#include "glue/take_in.h"

namespace talvorin::glue {

namespace {

std::string ExportCopyName(const std::string& name) { return "." + name + ".export"; }

// How long an export file that cannot be asked about its writers must stand unchanged.
constexpr int64_t kExportSettleSeconds = 2;

bool LockExport(GlueRun& run, const std::string& name, const std::string& export_file,
                const std::string& lock_file) {
  std::string why;
  if (lock_file.empty() ||
      TakeLockFile(run, lock_file, "-", SecondsOf(run.settings.lock_wait, 30), &why))
    return true;
  Log(run, name + ": export file " + export_file + " not taken: " + why);
  return false;
}

// The export file set aside, beside it: the BBS starts a new export file for what it writes
// after the rename, and goes on writing what it had begun into this one.
std::string TakenName(const std::string& export_file) { return export_file + ".talvorin-taken"; }

// A copy that a killed run left, with the identity of the file it copies: that file, still
// there, is deleted (the copy holds all of it: it was made once the file was whole). A run of
// an earlier version copied the export file itself, which the BBS may have added to since:
// then the copy grows to the whole file first.
bool FinishExport(GlueRun& run, const std::string& name, const std::string& export_file,
                  const std::string& lock_file) {
  const std::string copy = ExportCopyName(name), src = copy + ".src";
  if (!run.files.Exists(src)) return true;
  const std::string taken = TakenName(export_file), copied = FirstLine(run.files.ReadText(src));
  if (run.files.Exists(taken) && run.files.Identity(taken) == copied) {
    run.files.RemovePath(taken);
    run.files.SyncPath(DirectoryOf(taken));
  } else if (run.files.Exists(export_file) && run.files.Identity(export_file) == copied) {
    if (!LockExport(run, name, export_file, lock_file)) return false;
    std::string before = run.files.ReadText(copy), now = run.files.ReadText(export_file);
    if (!now.starts_with(before)) {
      Log(run, name + ": " + export_file + " changed since it was copied; left for the next run");
      run.files.RemovePath(src);
      DropLockFile(run, lock_file);
      return true;
    }
    if (now != before && !run.files.CopyAtomic(export_file, copy)) {
      DropLockFile(run, lock_file);
      return false;
    }
    run.files.RemovePath(export_file);
    run.files.SyncPath(DirectoryOf(export_file));
    DropLockFile(run, lock_file);
  }
  run.files.RemovePath(src);
  return true;
}

// Whether the file set aside is whole: no process holds it open for writing any more (a BBS
// that appends without a lock, in several writes, closes it once its cycle is written). Where
// that cannot be asked, a file that ends with a message's end line and has not changed for two
// seconds counts as whole. Waits at most `wait` seconds.
bool ExportWhole(GlueRun& run, const std::string& taken, double wait) {
  const double deadline = run.environment.MonotonicSeconds() + wait;
  for (;;) {
    Files::Writers writers = run.files.WritersOf(taken);
    if (writers == Files::Writers::kNone) return true;
    if (writers == Files::Writers::kUnknown) {
      PathInfo info = run.files.StatPath(taken);
      std::string bytes = run.files.ReadText(taken);
      while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
      std::string_view last = std::string_view(bytes).substr(bytes.rfind('\n') + 1);
      if (info.exists &&
          run.environment.NowSeconds() - info.modified_ns / 1000000000 >= kExportSettleSeconds &&
          (bytes.empty() || IsEndLine(last)))
        return true;
    }
    if (run.environment.MonotonicSeconds() >= deadline) return false;
    run.environment.SleepSeconds(0.2);
  }
}

}  // namespace

bool TakeExport(GlueRun& run, const std::string& name, const std::string& export_file,
                const std::string& lock_file) {
  const std::string copy = ExportCopyName(name), src = copy + ".src";
  const std::string taken = TakenName(export_file);
  if (export_file.empty()) return true;
  if (run.files.Exists(copy)) return FinishExport(run, name, export_file, lock_file);
  if (!run.files.Exists(taken)) {
    if (run.files.SizeOf(export_file) <= 0) return true;
    if (!LockExport(run, name, export_file, lock_file)) return false;
    bool moved = run.files.RenameNoReplace(export_file, taken);
    if (moved) run.files.SyncPath(DirectoryOf(export_file));
    DropLockFile(run, lock_file);
    if (!moved) {
      Report(run, name, "export", name + ": cannot take the export file " + export_file, "",
             {"Server " + name + " cannot rename the BBS's export file", export_file,
              "to " + taken + ". The requests wait in it for the next run."});
      return false;
    }
    CrashPoint(run, "after-export-taken");
  }
  if (!ExportWhole(run, taken, SecondsOf(run.settings.lock_wait, 30))) {
    Log(run, name + ": the BBS is still writing " + taken + "; it is taken by the next run");
    return false;
  }
  // The copy holds the requests in the form talvorin reads (a header that ends right after the
  // sender's call, with no BID, gets its blank).
  std::string bytes;
  if (!run.files.WriteAtomic(src, run.files.Identity(taken) + "\n") ||
      !run.files.ReadWholeFile(taken, &bytes) ||
      !run.files.WriteAtomic(copy, ReadRequests(bytes).bytes)) {
    Report(
        run, name, "export", name + ": cannot take the export file " + taken, "",
        {"Server " + name + " cannot copy the BBS's export file", taken,
         "into " + run.files.CurrentDirectory() + ". The requests wait in it for the next run."});
    run.files.RemovePath(src);
    return false;
  }
  CrashPoint(run, "after-export-copied");
  run.files.RemovePath(taken);
  run.files.SyncPath(DirectoryOf(taken));
  run.files.RemovePath(src);
  return true;
}

bool MergeExport(GlueRun& run, const std::string& name) {
  const std::string copy = ExportCopyName(name), mark = "." + name + ".merge";
  const std::string request = RequestFileName(name);
  if (!run.files.Exists(copy)) {
    run.files.RemovePath(mark);
    return true;
  }
  if (run.files.Exists(copy + ".src")) return true;
  // Only the private messages to the server are its requests: what else the BBS forwards stays
  // the BBS's.
  RequestFile requests = ReadRequests(run.files.ReadText(copy));
  DropNonRequests(run, name, ServerAddress(run.files), MessageSource::kExportFile, &requests);
  int64_t copy_size = static_cast<int64_t>(requests.bytes.size());
  int64_t request_size = run.files.SizeOf(request);
  if (run.files.Exists(mark)) {
    int64_t before = ToNumber(FirstLine(run.files.ReadText(mark)));
    if (request_size == before + copy_size) {
      run.files.RemovePath(copy);
      run.files.RemovePath(mark);
      run.files.SyncPath(".");
      return true;
    }
    if (request_size != before) {
      Log(run, name + ": " + request + " changed under an interrupted merge; " + copy + " kept");
      return false;
    }
  } else if (!run.files.WriteAtomic(mark, std::to_string(request_size) + "\n")) {
    return false;
  }
  std::string error;
  if (!requests.bytes.empty() && !AppendRequests(run.files, request, requests.bytes, &error))
    return false;
  run.files.SyncPath(".");
  CrashPoint(run, "after-merge");
  run.files.RemovePath(copy);
  run.files.RemovePath(mark);
  run.files.SyncPath(".");
  return true;
}

}  // namespace talvorin::glue
