// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Taking requests in from the BBS's export file.

#include "glue/export_file.h"

#include "files/file_names.h"
#include "glue/crash_points.h"
#include "glue/glue_text.h"
#include "glue/lock_files.h"
#include "glue/notices.h"
#include "glue/take_in.h"

namespace talvorin::glue {

namespace {

std::string ExportCopyName(const std::string& name) { return "." + name + ".export"; }

bool LockExport(GlueRun& run, const std::string& name, const std::string& export_file,
                const std::string& lock_file) {
  std::string why;
  if (lock_file.empty() ||
      TakeLockFile(run, lock_file, "-", SecondsOf(run.settings.lock_wait, 30), &why))
    return true;
  Log(run, name + ": export file " + export_file + " not taken: " + why);
  return false;
}

// A copy that a killed run left, with the identity of the export file it copies: that export
// file, still there, is deleted once the copy holds all of it.
bool FinishExport(GlueRun& run, const std::string& name, const std::string& export_file,
                  const std::string& lock_file) {
  const std::string copy = ExportCopyName(name), src = copy + ".src";
  if (!run.files.Exists(src)) return true;
  if (run.files.Exists(export_file) &&
      run.files.Identity(export_file) == FirstLine(run.files.ReadText(src))) {
    if (!LockExport(run, name, export_file, lock_file)) return false;
    std::string copied = run.files.ReadText(copy), now = run.files.ReadText(export_file);
    if (copied == now) {
    } else if (now.starts_with(copied)) {
      if (!run.files.CopyAtomic(export_file, copy)) {
        DropLockFile(run, lock_file);
        return false;
      }
    } else {
      Log(run, name + ": " + export_file + " changed since it was copied; left for the next run");
      run.files.RemovePath(src);
      DropLockFile(run, lock_file);
      return true;
    }
    run.files.RemovePath(export_file);
    run.files.SyncPath(DirectoryOf(export_file));
    DropLockFile(run, lock_file);
  }
  run.files.RemovePath(src);
  return true;
}

}  // namespace

bool TakeExport(GlueRun& run, const std::string& name, const std::string& export_file,
                const std::string& lock_file) {
  const std::string copy = ExportCopyName(name), src = copy + ".src";
  if (export_file.empty()) return true;
  if (run.files.Exists(copy)) return FinishExport(run, name, export_file, lock_file);
  if (run.files.SizeOf(export_file) <= 0) return true;
  if (!LockExport(run, name, export_file, lock_file)) return false;
  if (!run.files.WriteAtomic(src, run.files.Identity(export_file) + "\n") ||
      !run.files.CopyAtomic(export_file, copy)) {
    Report(
        run, name, "export", name + ": cannot take the export file " + export_file, "",
        {"Server " + name + " cannot copy the BBS's export file", export_file,
         "into " + run.files.CurrentDirectory() + ". The requests wait in it for the next run."});
    run.files.RemovePath(src);
    DropLockFile(run, lock_file);
    return false;
  }
  CrashPoint(run, "after-export-copied");
  run.files.RemovePath(export_file);
  run.files.SyncPath(DirectoryOf(export_file));
  run.files.RemovePath(src);
  DropLockFile(run, lock_file);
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
  int64_t copy_size = run.files.SizeOf(copy), request_size = run.files.SizeOf(request);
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
  if (!AppendRequests(run.files, request, run.files.ReadText(copy), &error)) return false;
  run.files.SyncPath(".");
  CrashPoint(run, "after-merge");
  run.files.RemovePath(copy);
  run.files.RemovePath(mark);
  run.files.SyncPath(".");
  return true;
}

}  // namespace talvorin::glue
