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
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace talvorin {

class DryRunFileSystem : public FileSystem {
 public:
  explicit DryRunFileSystem(FileSystem& real) : real_(real) {}

  // A file the dry run writes, as it stands in memory.
  struct Node {
    bool exists = true;
    std::string bytes;
    FileInfo info;  // its kind, identity and times; the size follows the bytes
  };
  // One append, in the order made: the file (as resolved), where it began, how long it was, and
  // whether it went through a file that the same open created (CreateNew).
  struct Append {
    std::string path;
    int64_t offset = 0;
    size_t size = 0;
    bool fresh = false;
  };

  // Puts a file in memory in the place of whatever stands under the name.
  void Put(std::string_view name, std::string bytes);
  // The appends made, in order.
  const std::vector<Append>& appends() const { return appends_; }
  // The bytes of a file that the dry run wrote, as it leaves them; empty for any other.
  std::string_view Written(const std::string& path) const {
    std::shared_ptr<Node> node = Held(path);
    return node != nullptr && node->exists ? std::string_view(node->bytes) : std::string_view();
  }
  // The bytes of a file as the dry run leaves it; false when there is none.
  bool Bytes(const std::string& path, std::string* bytes);

  std::string Resolve(std::string_view name) override { return real_.Resolve(name); }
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
  void Sync(std::string_view) override {}
  std::unique_ptr<LockedFile> TryLock(std::string_view name) override;
  int64_t FileClockNs() override { return real_.FileClockNs(); }

  // Records an append made through an open file of the dry run.
  void Appended(const std::string& path, int64_t offset, size_t size, bool fresh) {
    appends_.push_back({path, offset, size, fresh});
  }
  // Marks a node changed now.
  void Touch(Node& node);

 private:
  // The node of a file that is to be written: the one in memory, else the real file's bytes
  // taken into memory, else (with `create`) a new one. Fails as a real open for writing would:
  // 75 for anything but an ordinary file, 70 where this user may not write, 76 for a missing
  // directory on the way; null for a missing file without `create`.
  std::shared_ptr<Node> Writable(std::string_view name, bool create, bool read_too);
  std::shared_ptr<Node> Held(const std::string& path) const;
  std::shared_ptr<Node> NewNode(const std::string& path);

  FileSystem& real_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by resolved path
  std::vector<Append> appends_;
  uint64_t next_inode_ = 1;
};

}  // namespace talvorin

#endif  // TALVORIN_CHECK_DRY_RUN_FILES_H_
