// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/file_system.h"

#include <cerrno>

#include "context/execution_error.h"
#include "text/dos_names.h"

namespace talvorin {

// The flag matters for ENOENT alone; ENOTDIR gives the path error without it, and an errno not
// listed here ends as a device error.
int ErrorNumberFor(int error, bool missing_directory) {
  switch (error) {
    case ENOENT:
      return missing_directory ? kErrPathNotFound : kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrPermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case EISDIR:
      return kErrPathFileAccess;
    case ENAMETOOLONG:
      return kErrBadFileName;
    default:
      return kErrDeviceIo;
  }
}

bool FindFile(FileSystem& files, std::string_view name) {
  // The empty test must come first, as back() on an empty view is undefined. A name ending in a
  // separator means a directory, so it is refused before Stat is asked.
  if (name.empty() || IsSeparator(name.back())) return false;
  return files.Stat(name).IsFile();
}

bool EntryExists(FileSystem& files, std::string_view name) {
  return !name.empty() && files.Stat(name).kind != FileInfo::Kind::kMissing;
}

int64_t FileLength(FileSystem& files, std::string_view name) {
  const FileInfo info = files.Stat(name);
  // Only a missing entry raises: a directory or other kind passes, and its recorded size is
  // returned.
  if (info.kind == FileInfo::Kind::kMissing) RaiseExecutionError(kErrFileNotFound);
  return info.length();
}

}  // namespace talvorin
