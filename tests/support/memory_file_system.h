// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A file system in memory for logic tests: files, directories and special files (a FIFO, a
// device) under the same name folding as the real one, with versions, a settable file clock,
// permissions, locks, and failure switches ("the Nth operation fails with E", "the disk holds N
// bytes more"), and a record of the operations done.

#ifndef TALVORIN_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
#define TALVORIN_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace talvorin {

class MemoryFileSystem : public FileSystem {
 public:
  // One file, directory or special file; open files keep it alive, as an inode.
  struct Node {
    FileInfo::Kind kind = FileInfo::Kind::kFile;
    std::string bytes;
    uint64_t inode = 0;
    int64_t born_ns = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool readable = true;
    bool writable = true;
    bool failing_reads = false;  // opens, but every read fails, as on a bad disk
  };

  MemoryFileSystem();

  // Setting the machine up. Paths use "/" and are relative to the server directory; missing
  // directories on the way are made.
  void Put(const std::string& path, std::string_view bytes);     // a new file, or rewritten
  void Append(const std::string& path, std::string_view bytes);  // to the file that is there
  std::string Get(const std::string& path) const;                // "<missing>" when there is none
  bool Has(const std::string& path) const;
  void MakeDirectory(const std::string& path);
  void MakeSpecial(const std::string& path);  // a FIFO or a device
  void Remove(const std::string& path);       // a file, or a directory and all below it
  void Rename(const std::string& from, const std::string& to);
  void SetReadable(const std::string& path, bool readable);
  void SetWritable(const std::string& path, bool writable);
  void SetFailingReads(const std::string& path);
  FileInfo InfoOf(const std::string& path) const;
  // The paths of every entry, directories marked with a trailing "/", in byte order.
  std::set<std::string> Names() const;
  // The machine's entries at one moment, and the machine put back as it was then (the same
  // inodes and times: as a run killed then finds it), as for a process killed at that moment.
  using Snapshot = std::map<std::string, Node>;
  Snapshot TakeSnapshot() const;
  void PutSnapshot(const Snapshot& snapshot);

  // The file clock, which stamps every change. A change made now is settled a second later.
  int64_t now_ns = 1766398272000000000;  // 2026-12-22 10:11:12 UTC
  // False: files have no birth time, as on ext4 with small inodes, NFS or some tmpfs.
  bool birth_times = true;
  // The next file made gets this inode number, as a file system gives a freed one out again.
  void ReuseInode(uint64_t inode) { reused_inode_ = inode; }
  // Failure switches: operation number `fail_at` (counted from 1, every call of the file system
  // and of an open file) raises `fail_number`; writes beyond `disk_room` more bytes raise 61
  // after writing what fits (-1: no limit).
  int fail_at = 0;
  int fail_number = 57;
  int64_t disk_room = -1;
  int operations = 0;
  // What was done: "open NAME", "append NAME", "delete NAME", ..., one line per operation.
  std::vector<std::string> record;

  std::string Resolve(std::string_view name) override;
  FileInfo Stat(std::string_view name) override;
  std::vector<std::string> FindFiles(std::string_view pattern) override;
  std::unique_ptr<ReadableFile> OpenForReading(std::string_view name) override;
  std::unique_ptr<ReadableFile> OpenIfFound(std::string_view name) override;
  std::unique_ptr<ReadableFile> OpenPath(std::string_view path) override;
  std::unique_ptr<AppendableFile> OpenForAppending(std::string_view name) override;
  std::unique_ptr<AppendableFile> CreateNew(std::string_view name) override;
  std::unique_ptr<RewritableFile> OpenForRewriting(std::string_view name, bool create) override;
  void CreateIfMissing(std::string_view name) override;
  void Delete(std::string_view name) override;
  void Truncate(std::string_view name, int64_t length) override;
  void Sync(std::string_view name) override;
  std::unique_ptr<LockedFile> TryLock(std::string_view name) override;
  int64_t FileClockNs() override { return now_ns; }

  // Counts an operation and raises when it is the one to fail.
  void Operation(const std::string& what);
  // Writes into a node as the disk allows.
  void WriteInto(Node& node, int64_t offset, std::string_view bytes);
  void Touch(Node& node) { node.modified_ns = node.changed_ns = ++now_ns; }
  std::set<uint64_t> locked;

 private:
  std::shared_ptr<Node> Find(const std::string& path) const;
  // The node a resolved DOS name names: as Find, but a name that ends in "/" names only a
  // directory.
  std::shared_ptr<Node> Named(const std::string& path) const;
  // The number a missing name raises: 53 in a directory that exists, else 76.
  int MissingNumber(const std::string& path) const;
  std::shared_ptr<Node> MakeNode(FileInfo::Kind kind);
  void MakeParents(const std::string& path);
  // The node a DOS name opens: raises 53, 76 or 75 as the real file system does.
  std::shared_ptr<Node> OpenNode(std::string_view name, bool create, bool write, std::string* path);

  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by path; "" is the server directory
  uint64_t next_inode_ = 100;
  uint64_t reused_inode_ = 0;
};

}  // namespace talvorin

#endif  // TALVORIN_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
