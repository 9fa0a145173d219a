// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What the user who runs a program may do with a file, told without opening anything for
// writing, locking or changing it: the checker's view of the station's files.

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

PathProbe ProbePath(const std::string& path);

// True when the effective user may remove the entry at `path` from its directory: the directory
// is writable and searchable, and where its sticky bit is set the user owns the entry or the
// directory, or is root. False when there is no entry.
bool MayRemoveEntry(const std::string& path);

// The names of the entries of directory `dir` (empty: the current one) that equal `name` when
// A-Z and a-z are folded, in byte order; empty when the directory cannot be listed.
std::vector<std::string> EntriesFoldedAs(const std::string& dir, std::string_view name);

// True when the directory `dir` (empty: the current one) can be listed.
bool ListableDirectory(const std::string& dir);

// The process that holds a lock (flock or POSIX) on the file, as /proc/locks tells; 0 when none
// is listed or that cannot be read.
int64_t LockHolder(const FileIdentity& file);

// The current directory's path; empty when it cannot be told.
std::string CurrentDirectory();

// The effective user's name (its number when it has none).
std::string EffectiveUserName();

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_FILE_ACCESS_H_
