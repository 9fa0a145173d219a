// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The index of a callbook file, kept on disk so that a run looks a call up in a few pages instead
// of reading millions of entries: a constant database (tinycdb) of upper-case call to stored name,
// one file per callbook file, named for its identity (device and inode) and valid for the size
// and times it records. It is written whole under a temporary name and renamed into place, so a
// run finds either the index before or the index after, never half of one.

#ifndef TALVORIN_PLATFORM_CALLBOOK_INDEX_H_
#define TALVORIN_PLATFORM_CALLBOOK_INDEX_H_

#include <cdb.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace talvorin {

// Where the indexes live when TALVORIN_CACHE_DIR does not say: the package creates it.
inline constexpr std::string_view kDefaultCacheDir = "/var/cache/talvorin";

// The directory the indexes are kept in: TALVORIN_CACHE_DIR (set empty: nowhere), else the
// package's cache directory.
std::string CallbookCacheDirectory();

class CallbookIndex {
 public:
  // `cache_dir` is a path of the machine; the indexes are the files callbook-*.cdb in it.
  // With `writable` false, indexes there are read, never written.
  explicit CallbookIndex(std::string cache_dir, bool writable = true);
  ~CallbookIndex();
  CallbookIndex(const CallbookIndex&) = delete;
  CallbookIndex& operator=(const CallbookIndex&) = delete;

  // Opens the index of the callbook file at `version`. False when there is none, when it was
  // made for another size or time of that file, or when it is not one this user or root wrote.
  bool Open(const FileVersion& version);
  // True once an index is open.
  bool IsOpen() const { return fd_ >= 0; }
  // The stored name of `call` (upper case) into `name`; false when the call has no entry.
  bool Find(std::string_view call, std::string* name);

  // A fresh index for the callbook file at `version` is begun under a temporary name in the
  // cache directory; false when it cannot be written there.
  bool BeginWrite();
  // Adds an entry to the index being written; false when the index cannot take it.
  bool Add(std::string_view call, std::string_view name);
  // Ends the index being written and renames it into place, replacing the one before; false
  // (and nothing replaced) when that fails. The index is then open.
  bool FinishWrite(const FileVersion& version);
  // Drops the index being written.
  void AbandonWrite();

  // The name of the index of the callbook file at `version`.
  std::string PathFor(const FileVersion& version) const;

 private:
  std::string cache_dir_;
  bool writable_;
  int fd_ = -1;
  struct cdb db_ {};
  int write_fd_ = -1;
  std::string write_path_;
  struct cdb_make make_ {};
  bool started_ = false;
  bool write_failed_ = false;
};

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_CALLBOOK_INDEX_H_
