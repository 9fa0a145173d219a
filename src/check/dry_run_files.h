// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The file system of a dry run: the server's own code reads the real files through it, and
// everything it writes (appends, new files, rewrites in place, cuts, deletions) stays in memory,
// where the next operation of the same run sees it. Nothing reaches the disk and nothing is
// locked. What this user may not do with a file (by its permissions, or because something else
// than an ordinary file stands there) fails as it fails in a real run, so that the dry run meets
// the errors a run meets.

#ifndef TALVORIN_CHECK_DRY_RUN_FILES_H_
#define TALVORIN_CHECK_DRY_RUN_FILES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_access.h"
#include "platform/file_system.h"

namespace talvorin {

class DryRunFileSystem : public FileSystem {
 public:
  // What this user may do with the real files, `access` tells.
  DryRunFileSystem(FileSystem& real, FileAccess& access) : real_(real), access_(access) {}

  // A file the dry run writes. Its bytes before `backed` are the real file's, read through
  // `real` when they are read back (a file this user may not read has none: they read as
  // zeros, and a run never reads them); those from `start` on are in memory; those between
  // were handed over (Release) and are never read back, only their length counts.
  struct Node {
    bool exists = true;
    std::string bytes;  // the file's bytes from `start` on
    int64_t start = 0;
    int64_t backed = 0;
    std::shared_ptr<ReadableFile> real;
    bool readable = true;  // false: an append-only file this user may not read
    FileInfo info;         // its kind, identity and times; the size follows the bytes

    int64_t size() const { return start + static_cast<int64_t>(bytes.size()); }
    size_t ReadAt(int64_t offset, char* buffer, size_t size) const;
    void WriteAt(int64_t offset, std::string_view data);
    void Resize(int64_t length);
  };
  // One append, as made: the file (as resolved), where it began, how long it was, and whether
  // it went through a file that the same open created (CreateNew).
  struct Append {
    std::string path;
    int64_t offset = 0;
    size_t size = 0;
    bool fresh = false;
  };
  // Told of every append as it is made, once its bytes stand in the file.
  using AppendListener = std::function<void(const Append&)>;
  // Asked of every append to a file that holds no bytes in memory: true when it takes the
  // bytes, which the file then lets go at once (only their length counts, as for Release).
  using AppendTaker = std::function<bool(const std::string& path, std::string_view bytes)>;

  // Puts a file in memory in the place of whatever stands under the name.
  void Put(std::string_view name, std::string bytes);
  void OnAppend(AppendListener listener) { listener_ = std::move(listener); }
  void TakeAppends(AppendTaker taker) { taker_ = std::move(taker); }
  bool Taken(const std::string& path, std::string_view bytes) {
    return taker_ && taker_(path, bytes);
  }
  // The bytes of a file that the dry run wrote, from `offset` for `size` bytes, as far as the
  // file holds them and they were not handed over; empty for any other file.
  std::string Written(const std::string& path, int64_t offset, size_t size) const;
  // The length of a file that the dry run wrote; 0 for any other.
  int64_t WrittenLength(const std::string& path) const {
    std::shared_ptr<Node> node = Held(path);
    return node != nullptr && node->exists ? node->size() : 0;
  }
  // Lets go of the bytes of a file written before `upto`: nothing of the run reads them back.
  void Release(const std::string& path, int64_t upto);
  // Hands over the bytes of a file that the dry run wrote from `offset` to its end, as Written
  // gives them, and lets them go: moved out, not copied, when they are all it holds.
  std::string Take(const std::string& path, int64_t offset);

  // As the real file system resolves the name, with the files this run made and deleted in
  // the directory it names: the dry run makes files, never directories.
  std::string Resolve(std::string_view name) override;
  FileInfo Stat(std::string_view name) override;
  std::vector<std::string> FindFiles(std::string_view pattern) override;
  std::unique_ptr<ReadableFile> OpenForReading(std::string_view name) override;
  std::unique_ptr<ReadableFile> OpenIfFound(std::string_view name) override;
  std::unique_ptr<ReadableFile> OpenPath(std::string_view path) override {
    return real_.OpenPath(path);
  }
  std::unique_ptr<AppendableFile> OpenForAppending(std::string_view name) override;
  std::unique_ptr<AppendableFile> CreateNew(std::string_view name) override;
  std::unique_ptr<RewritableFile> OpenForRewriting(std::string_view name, bool create) override;
  void CreateIfMissing(std::string_view name) override;
  void Delete(std::string_view name) override;
  void Truncate(std::string_view name, int64_t length) override;
  void Sync(std::string_view name) override;
  std::unique_ptr<LockedFile> TryLock(std::string_view name) override;
  int64_t FileClockNs() override { return real_.FileClockNs(); }

  // Tells of an append made through an open file of the dry run.
  void Appended(const std::string& path, int64_t offset, size_t size, bool fresh) {
    if (listener_) listener_({path, offset, size, fresh});
  }
  // Marks a node changed now.
  void Touch(Node& node);

 private:
  // The node of a file that is to be written: the one in memory, else one over the real file
  // (its bytes taken into memory when `read_too`, as a rewrite reads and writes anywhere), else
  // (with `create`) a new one. Fails as a real open for writing would: 75 for anything but an
  // ordinary file, 70 where this user may not write, 76 for a missing directory on the way; null
  // for a missing file without `create`.
  std::shared_ptr<Node> Writable(std::string_view name, bool create, bool read_too);
  std::shared_ptr<Node> Held(const std::string& path) const;
  // The number a missing file at a resolved path raises: 53 in a directory that exists, else
  // 76 (a directory on the way is missing, or is no directory).
  int MissingNumber(const std::string& path);
  // Reads the whole real file at `path` into `bytes`; false when it cannot be read.
  bool ReadReal(const std::string& path, std::string* bytes);
  std::shared_ptr<Node> NewNode(const std::string& path);

  FileSystem& real_;
  FileAccess& access_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by resolved path
  AppendListener listener_;
  AppendTaker taker_;
  uint64_t next_inode_ = 1;
};

}  // namespace talvorin

#endif  // TALVORIN_CHECK_DRY_RUN_FILES_H_
