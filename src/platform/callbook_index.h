// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The index of a callbook file, kept on disk so that a run looks a call up in a few pages instead
// of reading millions of entries: a constant database (cdb, read with tinycdb) of upper-case call
// to stored name, one file per callbook file, named for its identity (device and inode) and valid
// for the size and times it records. It is written as the callbook is read, in memory of 8 bytes
// an entry, whole under a temporary name and renamed into place, so a run finds either the index
// before or the index after, never half of one.

#ifndef TALVORIN_PLATFORM_CALLBOOK_INDEX_H_
#define TALVORIN_PLATFORM_CALLBOOK_INDEX_H_

#include <cdb.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace talvorin {

// Where the indexes live when TALVORIN_CACHE_DIR does not say: the package creates it.
inline constexpr std::string_view kDefaultCacheDir = "/var/cache/talvorin";

// The directory the indexes are kept in.
struct CallbookCache {
  std::string directory;  // empty: nowhere
  // Set where the directory is the user's own, in place of the package's, which `why_not` tells
  // of ("/var/cache/talvorin is missing", or "cannot be written"). The directory is then made
  // when an index is first written there.
  bool users_own = false;
  std::string why_not;
};

// TALVORIN_CACHE_DIR (set empty: nowhere), else the package's cache directory `system` where
// this user may write in it, else the user's own: talvorin in $XDG_CACHE_HOME, else in
// $HOME/.cache (nowhere when neither is an absolute path).
CallbookCache ChooseCallbookCache(const std::string& system = std::string(kDefaultCacheDir));

class CallbookIndex {
 public:
  // `cache_dir` is a path of the machine; the indexes are the files callbook-*.cdb in it.
  // With `writable` false, indexes there are read, never written. With `make_directory` the
  // directory (and the one it stands in) is made, for this user alone, when it is missing.
  explicit CallbookIndex(std::string cache_dir, bool writable = true, bool make_directory = false);
  ~CallbookIndex();
  CallbookIndex(const CallbookIndex&) = delete;
  CallbookIndex& operator=(const CallbookIndex&) = delete;

  // Opens the index of the callbook file at `version`. False when there is none, when it was
  // made for another size or time of that file, or when it is not one this user or root wrote.
  bool Open(const FileVersion& version);
  // True once an index is open.
  bool IsOpen() const { return fd_ >= 0; }
  // True once this object has written an index into place.
  bool Built() const { return built_; }
  // The stored name of `call` (upper case) into `name`; false when the call has no entry.
  bool Find(std::string_view call, std::string* name);

  // A fresh index is begun under a temporary name in the cache directory; false when it cannot
  // be written there.
  bool BeginWrite();
  // Adds an entry to the index being written; false when the index cannot take it. Of several
  // entries of one call the first stays, unless a later one comes `by_identifier` with `id`, the
  // digits of a whole number without leading zeros, greater than the one that stays: as
  // CallbookTable::Add decides.
  bool Add(std::string_view call, std::string_view name, std::string_view id = {},
           bool by_identifier = false);
  // Ends the index being written for the callbook file at `version` and renames it into place,
  // replacing the one before; false (and nothing replaced) when that fails. The index is then
  // open.
  bool FinishWrite(const FileVersion& version);
  // Drops the index being written.
  void AbandonWrite();

  // The name of the index of the callbook file at `version`.
  std::string PathFor(const FileVersion& version) const;

 private:
  // Where an entry stands in the file being written, by the hash of its call.
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = 0;
  };
  static_assert(sizeof(Slot) == 8);
  static constexpr size_t kChunk = 1024;
  using Chunk = std::array<Slot, kChunk>;

  // Writes an entry whose data is the pieces one after the other.
  bool Put(std::string_view key, std::initializer_list<std::string_view> data);
  bool Flush();
  bool WriteOut(const void* bytes, size_t size);
  // Puts an entry into its table, or in place of the entry of its call there when it wins over
  // it; false when an entry cannot be read back.
  bool Place(std::vector<Slot>* table, const Slot& slot);
  bool ReadEntry(uint32_t position, std::string* key, std::string* data);

  std::string cache_dir_;
  bool writable_;
  bool make_directory_;
  bool built_ = false;
  int fd_ = -1;
  struct cdb db_ {};
  int write_fd_ = -1;
  std::string write_path_;
  bool write_failed_ = false;
  uint64_t written_ = 0;  // bytes of the file being written, the buffer's too
  uint64_t entries_ = 0;
  std::string buffer_;
  std::array<std::vector<std::unique_ptr<Chunk>>, 256> tables_;
  std::array<uint32_t, 256> counts_{};
};

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_CALLBOOK_INDEX_H_
