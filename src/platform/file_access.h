// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What the user who runs a program may do with a file, told without opening anything for
// writing, locking or changing it: the checker's view of the station's files, as an interface
// of the machine.

#ifndef TALVORIN_PLATFORM_FILE_ACCESS_H_
#define TALVORIN_PLATFORM_FILE_ACCESS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/file_identity.h"

namespace talvorin {

enum class EntryKind { kMissing, kFile, kDirectory, kFifo, kOther };

// A Linux path as it stands (symbolic links followed), and what the effective user may do with
// it, as access(2) tells it: root may read and write nearly everything.
struct PathProbe {
  EntryKind kind = EntryKind::kMissing;
  int64_t size = 0;
  bool readable = false;
  bool writable = false;
  bool searchable = false;  // a directory whose entries can be opened by name
  FileIdentity identity;
  int error = 0;  // why nothing could be looked at (errno), for kMissing
};

// What the checker asks the machine of the station's files. The program uses the Linux
// implementation (linux_file_access.h); tests use a fake that models permissions, owners,
// sticky directories, locks held by other processes and the user's name.
class FileAccess {
 public:
  virtual ~FileAccess() = default;

  virtual PathProbe ProbePath(const std::string& path) = 0;

  // True when the effective user may remove the entry at `path` from its directory: the
  // directory is writable and searchable, and where its sticky bit is set the user owns the
  // entry or the directory, or is root. False when there is no entry.
  virtual bool MayRemoveEntry(const std::string& path) = 0;

  // The names of the entries of directory `dir` (empty: the current one) that equal `name` when
  // A-Z and a-z are folded, in byte order; empty when the directory cannot be listed.
  virtual std::vector<std::string> EntriesFoldedAs(const std::string& dir,
                                                   std::string_view name) = 0;

  // True when the directory `dir` (empty: the current one) can be listed.
  virtual bool ListableDirectory(const std::string& dir) = 0;

  // The process that holds a lock (flock or POSIX) on the file; 0 when none is known.
  virtual int64_t LockHolder(const FileIdentity& file) = 0;

  // The current directory's path; empty when it cannot be told.
  virtual std::string CurrentDirectory() = 0;

  // The effective user's name (its number when it has none).
  virtual std::string EffectiveUserName() = 0;
};

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_FILE_ACCESS_H_
