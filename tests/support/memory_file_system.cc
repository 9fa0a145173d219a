// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "support/memory_file_system.h"

#include <algorithm>
#include <utility>

#include "context/execution_error.h"
#include "text/dos_names.h"

namespace talvorin {

namespace {

using Node = MemoryFileSystem::Node;

// A NUL byte would cut the name short on the disk.
void RefuseNul(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) RaiseExecutionError(kErrBadFileName);
}

// A path as the map keys it: "./" parts and a trailing "/" dropped.
std::string Key(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  // Erasing two characters drops "/." and keeps the second slash, and the search starts over each
  // time: "a/././b" becomes "a/./b", then "a/b".
  for (size_t at; (at = path.find("/./")) != std::string::npos;) path.erase(at, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // The root is keyed by the empty string, so "." and "./" both end up there.
  if (path == ".") path.clear();
  return path;
}

// "a/b/c" gives "a/b", and "a" gives "", the key of the root. The root is its own parent, so code
// that climbs has to stop at the empty key.
std::string Parent(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// The size is taken from the bytes at this moment, so the result is a picture of the node now and
// does not follow later changes. The first number is the same for all nodes; they are told apart
// by inode.
FileInfo InfoOfNode(const Node& node) {
  FileInfo info;
  info.kind = node.kind;
  info.version = {1, node.inode, static_cast<int64_t>(node.bytes.size()), node.modified_ns,
                  node.changed_ns};
  info.born_ns = node.born_ns;
  return info;
}

// An open file shares the node itself, not its name. After a Delete or Rename it still reads and
// writes the same bytes, as an open descriptor does on Linux, and it sees what others write into
// the node.
class MemoryOpenFile : public RewritableFile {
 public:
  MemoryOpenFile(MemoryFileSystem& files, std::shared_ptr<Node> node, std::string name)
      : files_(files), node_(std::move(node)), name_(std::move(name)) {
    opened_ = InfoOfNode(*node_);
  }
  // Goes through ReadAt, so one read counts as one operation. The position moves by what was
  // really read, and stays put at the end of the file, where n is 0.
  size_t Read(char* buffer, size_t size) override {
    const size_t n = ReadAt(offset_, buffer, size);
    offset_ += static_cast<int64_t>(n);
    return n;
  }
  size_t ReadAt(int64_t offset, char* buffer, size_t size) override {
    files_.Operation("read " + name_);
    if (node_->failing_reads) RaiseExecutionError(kErrDeviceIo);
    // Reading at or past the end gives 0, not an error. Otherwise the size is cut to what is left:
    // with 10 bytes, offset 8 and size 5, n is 2.
    if (static_cast<size_t>(offset) >= node_->bytes.size()) return 0;
    const size_t n = std::min(size, node_->bytes.size() - static_cast<size_t>(offset));
    node_->bytes.copy(buffer, n, static_cast<size_t>(offset));
    return n;
  }
  void Seek(int64_t offset) override {
    files_.Operation("seek " + name_);
    offset_ = offset;
  }
  // Not counted and not recorded, unlike the reads, so asking for the current state does not shift
  // the operation that fail_at names.
  bool Now(FileInfo* info) override {
    *info = InfoOfNode(*node_);
    return true;
  }
  // Leaves offset_ alone, so writing at a place does not disturb a sequence of Read calls.
  void WriteAt(int64_t offset, std::string_view bytes) override {
    files_.Operation("write " + name_);
    files_.WriteInto(*node_, offset, bytes);
  }
  void Close() override { files_.Operation("close " + name_); }

 private:
  MemoryFileSystem& files_;
  std::shared_ptr<Node> node_;
  std::string name_;
  int64_t offset_ = 0;
};

class MemoryAppendFile : public AppendableFile {
 public:
  MemoryAppendFile(MemoryFileSystem& files, std::shared_ptr<Node> node, std::string name)
      : files_(files), node_(std::move(node)), name_(std::move(name)) {
    opened_ = InfoOfNode(*node_);
  }
  // The end is looked up anew for each append, so bytes added meanwhile through another handle are
  // kept and these go after them.
  void Append(std::string_view bytes) override {
    files_.Operation("write " + name_);
    files_.WriteInto(*node_, static_cast<int64_t>(node_->bytes.size()), bytes);
  }
  void StartWriteback() override {}
  void Close() override { files_.Operation("close " + name_); }

 private:
  MemoryFileSystem& files_;
  std::shared_ptr<Node> node_;
  std::string name_;
};

// The lock lasts as long as this object: the constructor enters the inode in the file system's
// locked set and the destructor takes it out. As the inode is what is locked, a rename does not
// free the file. The file system must outlive the lock.
class MemoryLock : public LockedFile {
 public:
  MemoryLock(MemoryFileSystem& files, std::shared_ptr<Node> node, std::string name)
      : reading_(files, node, std::move(name)), files_(files), node_(std::move(node)) {
    opened_ = reading_.opened();
    files_.locked.insert(node_->inode);
  }
  ~MemoryLock() override { files_.locked.erase(node_->inode); }
  size_t Read(char* buffer, size_t size) override { return reading_.Read(buffer, size); }
  size_t ReadAt(int64_t offset, char* buffer, size_t size) override {
    return reading_.ReadAt(offset, buffer, size);
  }
  void Seek(int64_t offset) override { reading_.Seek(offset); }
  bool Now(FileInfo* info) override { return reading_.Now(info); }

 private:
  // Must be declared before node_: members are initialised in this order, and the constructor
  // copies node into reading_ before moving it into node_. The other way round, reading_ would get
  // a null node.
  MemoryOpenFile reading_;
  MemoryFileSystem& files_;
  std::shared_ptr<Node> node_;
};

class MapLookup : public DirectoryLookup {
 public:
  explicit MapLookup(const std::map<std::string, std::shared_ptr<Node>>& nodes) : nodes_(nodes) {}
  // The two parts are joined without a separator, so dir must be empty or end in "/".
  bool HasEntry(const std::string& dir, const std::string& name) override {
    return nodes_.count(Key(dir + name)) > 0;
  }
  // Looks through the whole map for direct children of dir. For dir "a/", the key "a/B" gives the
  // entry "B", while "a/B/c" gives "B/c" and is passed over for its slash. If several names fold
  // alike, the first in key order is returned; the empty string means none.
  std::string FoldedEntry(const std::string& dir, const std::string& name) override {
    const std::string prefix = Key(dir).empty() ? "" : Key(dir) + "/";
    for (const auto& [path, node] : nodes_) {
      if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
      const std::string entry = path.substr(prefix.size());
      if (entry.find('/') == std::string::npos && NamesEqualFolded(entry, name)) return entry;
    }
    return std::string();
  }

 private:
  const std::map<std::string, std::shared_ptr<Node>>& nodes_;
};

}  // namespace

// The root is an entry like any other, so that a file at the top finds a parent directory to be
// created in.
MemoryFileSystem::MemoryFileSystem() { nodes_[""] = MakeNode(FileInfo::Kind::kDirectory); }

std::shared_ptr<Node> MemoryFileSystem::MakeNode(FileInfo::Kind kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  // A pending reused_inode_ is used for one node and cleared by the exchange; after that the
  // numbers count up again.
  node->inode = reused_inode_ != 0 ? std::exchange(reused_inode_, 0) : ++next_inode_;
  // The clock moves on by one for each new node, so nodes made one after another have different
  // times without a real clock.
  node->modified_ns = node->changed_ns = ++now_ns;
  node->born_ns = birth_times ? node->modified_ns : 0;
  return node;
}

// Works from the top down by recursion: for "a/b/c" it makes "a" first, then "a/b". It stops at
// the root or at the first ancestor that is there, and does not make the entry for key itself.
void MemoryFileSystem::MakeParents(const std::string& key) {
  const std::string parent = Parent(key);
  if (parent.empty() || nodes_.count(parent)) return;
  MakeParents(parent);
  nodes_[parent] = MakeNode(FileInfo::Kind::kDirectory);
}

std::shared_ptr<Node> MemoryFileSystem::Find(const std::string& path) const {
  auto found = nodes_.find(Key(path));
  return found == nodes_.end() ? nullptr : found->second;
}

// Find drops a trailing "/", so "f/" would find the file "f". Here such a name counts only if it
// leads to a directory.
std::shared_ptr<Node> MemoryFileSystem::Named(const std::string& path) const {
  std::shared_ptr<Node> node = Find(path);
  if (node && path.ends_with('/') && node->kind != FileInfo::Kind::kDirectory) return nullptr;
  return node;
}

// Tells the two errors for a missing name apart: if the directory that should hold it is there,
// the file is missing, otherwise the path is. For "a/b" with no "a", or with "a" a file, it is the
// path.
int MemoryFileSystem::MissingNumber(const std::string& path) const {
  std::shared_ptr<Node> parent = Find(Parent(Key(path)));
  return parent && parent->kind == FileInfo::Kind::kDirectory ? kErrFileNotFound : kErrPathNotFound;
}

// Like the other calls that set up or inspect the tree, this bypasses Operation: it is not
// recorded, cannot trip fail_at and needs no permission. An existing file keeps its inode; a
// directory or special entry under the key is replaced by a new file node.
void MemoryFileSystem::Put(const std::string& path, std::string_view bytes) {
  const std::string key = Key(path);
  auto there = nodes_.find(key);
  if (there != nodes_.end() && there->second->kind == FileInfo::Kind::kFile) {
    // Rewritten in place, as a program that truncates and writes it does: the same file.
    there->second->bytes = bytes;
    Touch(*there->second);
    return;
  }
  MakeParents(key);
  auto node = MakeNode(FileInfo::Kind::kFile);
  node->bytes = bytes;
  nodes_[key] = node;
}

void MemoryFileSystem::Append(const std::string& path, std::string_view bytes) {
  std::shared_ptr<Node> node = Find(path);
  if (!node) return Put(path, bytes);
  node->bytes.append(bytes);
  Touch(*node);
}

// A directory or special entry also gives "<missing>", so an empty result means a file that is
// there and empty.
std::string MemoryFileSystem::Get(const std::string& path) const {
  std::shared_ptr<Node> node = Find(path);
  return node && node->kind == FileInfo::Kind::kFile ? node->bytes : "<missing>";
}

bool MemoryFileSystem::Has(const std::string& path) const { return Find(path) != nullptr; }

void MemoryFileSystem::MakeDirectory(const std::string& path) {
  const std::string key = Key(path);
  MakeParents(key);
  nodes_[key] = MakeNode(FileInfo::Kind::kDirectory);
}

void MemoryFileSystem::MakeSpecial(const std::string& path) {
  const std::string key = Key(path);
  MakeParents(key);
  nodes_[key] = MakeNode(FileInfo::Kind::kOther);
}

// Entries below a directory have keys of their own and must go with it. The "/" in the prefix
// keeps "ab" in place when "a" is removed. Handles that are still open keep their nodes.
void MemoryFileSystem::Remove(const std::string& path) {
  const std::string key = Key(path);
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == key || it->first.starts_with(key + "/")) {
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
}

void MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  std::shared_ptr<Node> node = Find(from);
  if (!node) return;
  // Erased before the new key is set, so a rename to the same name does not lose the entry. The
  // node moves as it is, with inode, times and open handles, and takes the place of whatever was
  // at the target.
  nodes_.erase(Key(from));
  nodes_[Key(to)] = node;
}

void MemoryFileSystem::SetReadable(const std::string& path, bool readable) {
  if (std::shared_ptr<Node> node = Find(path)) {
    node->readable = readable;
    // Only the change time moves, as with chmod: the contents are the same, so modified_ns stays.
    node->changed_ns = ++now_ns;
  }
}

void MemoryFileSystem::SetWritable(const std::string& path, bool writable) {
  if (std::shared_ptr<Node> node = Find(path)) {
    node->writable = writable;
    node->changed_ns = ++now_ns;
  }
}

// The file can still be opened; the error comes with the reads, also through handles opened before
// this call, because they share the node.
void MemoryFileSystem::SetFailingReads(const std::string& path) {
  if (std::shared_ptr<Node> node = Find(path)) node->failing_reads = true;
}

FileInfo MemoryFileSystem::InfoOf(const std::string& path) const {
  std::shared_ptr<Node> node = Find(path);
  return node ? InfoOfNode(*node) : FileInfo();
}

std::set<std::string> MemoryFileSystem::Names() const {
  std::set<std::string> names;
  for (const auto& [path, node] : nodes_) {
    if (!path.empty()) names.insert(path + (node->kind == FileInfo::Kind::kDirectory ? "/" : ""));
  }
  return names;
}

// Copies the nodes by value, so later writes to the tree do not reach the snapshot.
MemoryFileSystem::Snapshot MemoryFileSystem::TakeSnapshot() const {
  Snapshot snapshot;
  for (const auto& [path, node] : nodes_) snapshot[path] = *node;
  return snapshot;
}

// Makes fresh nodes from the copies, so a snapshot can be put back more than once. Inodes and
// times return as they were, but a file opened before this keeps its old node and no longer
// touches the tree. The clock and the operation count are not set back.
void MemoryFileSystem::PutSnapshot(const Snapshot& snapshot) {
  nodes_.clear();
  for (const auto& [path, node] : snapshot) nodes_[path] = std::make_shared<Node>(node);
}

// Called at the start of an operation, before anything changes, so a failed one has no effect but
// is still the last line in record. Counting starts at 1, and operations after the failed one go
// through again.
void MemoryFileSystem::Operation(const std::string& what) {
  record.push_back(what);
  if (++operations == fail_at) RaiseExecutionError(fail_number);
}

// Writes as a disk with limited room does; a negative disk_room means no limit. Only growth uses
// room. With 10 bytes in the file, 5 written at offset 8 and room for 2, grows is 3, one byte is
// cut off, the file ends at 12 bytes, the room is 0 and the disk-full error is raised.
void MemoryFileSystem::WriteInto(Node& node, int64_t offset, std::string_view bytes) {
  if (!node.writable) RaiseExecutionError(kErrPermissionDenied);
  const size_t at = static_cast<size_t>(offset);
  // Compared first because the sizes are unsigned: a write inside the file would otherwise wrap
  // round instead of giving 0.
  const size_t grows =
      at + bytes.size() > node.bytes.size() ? at + bytes.size() - node.bytes.size() : 0;
  bool full = false;
  if (disk_room >= 0 && static_cast<int64_t>(grows) > disk_room) {
    bytes = bytes.substr(0, bytes.size() - (grows - static_cast<size_t>(disk_room)));
    full = true;
  }
  // The file is lengthened first, since replace throws when its start lies past the end. A gap
  // between the old end and the offset is filled with NUL bytes.
  if (node.bytes.size() < at + bytes.size()) node.bytes.resize(at + bytes.size());
  node.bytes.replace(at, bytes.size(), bytes);
  if (disk_room >= 0) disk_room = full ? 0 : disk_room - static_cast<int64_t>(grows);
  Touch(node);
  // Raised last, so that the part that fitted stays in the file, as after a short write to a full
  // disk.
  if (full) RaiseExecutionError(kErrDiskFull);
}

std::string MemoryFileSystem::Resolve(std::string_view name) {
  MapLookup lookup(nodes_);
  return ResolveDosName(name, lookup);
}

// The common way to open by name. It hands back the resolved path, makes a missing file if create
// is set, and then checks one permission: writable if write is set, readable otherwise. What it
// returns is a regular file and not null; everything else is raised.
std::shared_ptr<Node> MemoryFileSystem::OpenNode(std::string_view name, bool create, bool write,
                                                 std::string* path) {
  RefuseNul(name);
  *path = Resolve(name);
  std::shared_ptr<Node> node = Find(*path);
  // A name that ends in a separator names a directory: under a file there is none, and a
  // file cannot be made so.
  if (node && path->ends_with('/') && node->kind != FileInfo::Kind::kDirectory) {
    RaiseExecutionError(create ? kErrPathFileAccess : kErrPathNotFound);
  }
  if (!node) {
    std::shared_ptr<Node> parent = Find(Parent(Key(*path)));
    const bool parent_there = parent && parent->kind == FileInfo::Kind::kDirectory;
    if (!parent_there) RaiseExecutionError(kErrPathNotFound);
    // The directory is there but the name is not. Without create that is a missing file; with
    // create, a name ending in "/" cannot become a file.
    if (!create || (!path->empty() && path->back() == '/')) {
      RaiseExecutionError(create ? kErrPathFileAccess : kErrFileNotFound);
    }
    // Making an entry changes the directory, so it is the parent's write permission that counts,
    // and the parent is touched below.
    if (!parent->writable) RaiseExecutionError(kErrPermissionDenied);
    node = MakeNode(FileInfo::Kind::kFile);
    nodes_[Key(*path)] = node;
    Touch(*parent);
  }
  if (node->kind != FileInfo::Kind::kFile) RaiseExecutionError(kErrPathFileAccess);
  if (write ? !node->writable : !node->readable) RaiseExecutionError(kErrPermissionDenied);
  return node;
}

FileInfo MemoryFileSystem::Stat(std::string_view name) {
  Operation("stat " + std::string(name));
  // These names are answered as not found instead of raising, unlike in the opening calls, which
  // refuse a NUL.
  if (name.empty() || name.find('\0') != std::string_view::npos) return FileInfo();
  std::shared_ptr<Node> node = Named(Resolve(name));
  return node ? InfoOfNode(*node) : FileInfo();
}

std::vector<std::string> MemoryFileSystem::FindFiles(std::string_view pattern) {
  Operation("list " + std::string(pattern));
  RefuseNul(pattern);
  // Only the part up to the last separator is resolved as a name; the rest is the pattern.
  // "sub\*.txt" lists the directory "sub" with "*.txt", and a pattern without a separator lists
  // the root.
  const size_t sep = pattern.find_last_of("/\\");
  const std::string dir =
      sep == std::string_view::npos ? "" : Key(Resolve(pattern.substr(0, sep + 1)));
  const std::string_view name_pattern =
      sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
  std::shared_ptr<Node> node = Find(dir);
  if (!node || node->kind != FileInfo::Kind::kDirectory) RaiseExecutionError(kErrPathNotFound);
  std::vector<std::string> names;
  const std::string prefix = dir.empty() ? "" : dir + "/";
  for (const auto& [path, entry] : nodes_) {
    if (path.empty() || !path.starts_with(prefix)) continue;
    const std::string name = path.substr(prefix.size());
    // A slash left in the name means an entry further down, which is not listed; names starting
    // with a dot are hidden from the patterns.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') continue;
    if (entry->kind == FileInfo::Kind::kFile && MatchesWildcard(name_pattern, name)) {
      names.push_back(name);
    }
  }
  // May be empty, which is not an error; only a missing directory is. The names come in the map's
  // key order, without their directory.
  return names;
}

std::unique_ptr<ReadableFile> MemoryFileSystem::OpenForReading(std::string_view name) {
  Operation("open " + std::string(name));
  std::string path;
  std::shared_ptr<Node> node = OpenNode(name, false, false, &path);
  return std::make_unique<MemoryOpenFile>(*this, node, std::string(name));
}

// Null stands for a name that leads to no regular file, a trailing separator included. A file that
// is there but not readable still raises, so null does not hide a permission error.
std::unique_ptr<ReadableFile> MemoryFileSystem::OpenIfFound(std::string_view name) {
  Operation("open " + std::string(name));
  RefuseNul(name);
  if (name.empty() || name.back() == '/' || name.back() == '\\') return nullptr;
  std::shared_ptr<Node> node = Find(Resolve(name));
  if (!node || node->kind != FileInfo::Kind::kFile) return nullptr;
  if (!node->readable) RaiseExecutionError(kErrPermissionDenied);
  return std::make_unique<MemoryOpenFile>(*this, node, std::string(name));
}

std::unique_ptr<ReadableFile> MemoryFileSystem::OpenPath(std::string_view path) {
  Operation("open " + std::string(path));
  // The path is looked up as spelled, apart from what Key tidies; there is no Resolve, so DOS
  // names and differences in case are not matched here.
  std::shared_ptr<Node> node = Find(std::string(path));
  if (!node) RaiseExecutionError(MissingNumber(std::string(path)));
  if (node->kind == FileInfo::Kind::kDirectory) RaiseExecutionError(kErrPathFileAccess);
  return std::make_unique<MemoryOpenFile>(*this, node, std::string(path));
}

std::unique_ptr<AppendableFile> MemoryFileSystem::OpenForAppending(std::string_view name) {
  Operation("open " + std::string(name));
  std::string path;
  std::shared_ptr<Node> node = OpenNode(name, true, true, &path);
  return std::make_unique<MemoryAppendFile>(*this, node, std::string(name));
}

std::unique_ptr<AppendableFile> MemoryFileSystem::CreateNew(std::string_view name) {
  Operation("create " + std::string(name));
  // Any kind of entry under the name gives null. This has to come before OpenNode, which with
  // create set would open an existing file. A name with a NUL skips the test and is refused by
  // OpenNode.
  if (name.find('\0') == std::string_view::npos && Named(Resolve(name))) return nullptr;
  std::string path;
  std::shared_ptr<Node> node = OpenNode(name, true, true, &path);
  return std::make_unique<MemoryAppendFile>(*this, node, std::string(name));
}

std::unique_ptr<RewritableFile> MemoryFileSystem::OpenForRewriting(std::string_view name,
                                                                   bool create) {
  Operation("open " + std::string(name));
  std::string path;
  // Without create a missing name gives null; OpenNode would raise for it.
  if (!create && !Named(Resolve(name))) return nullptr;
  std::shared_ptr<Node> node = OpenNode(name, create, false, &path);
  // OpenNode was called with write false and so checked only that the file is readable. The handle
  // both reads and writes, hence this second check.
  if (!node->writable) RaiseExecutionError(kErrPermissionDenied);
  return std::make_unique<MemoryOpenFile>(*this, node, std::string(name));
}

void MemoryFileSystem::CreateIfMissing(std::string_view name) {
  Operation("create " + std::string(name));
  std::string path;
  // Whatever has the name is left alone, even a directory; its permissions are not looked at.
  if (Named(Resolve(name))) return;
  OpenNode(name, true, true, &path);
}

void MemoryFileSystem::Delete(std::string_view name) {
  Operation("delete " + std::string(name));
  RefuseNul(name);
  const std::string resolved = Resolve(name);
  const std::string path = Key(resolved);
  // Takes the resolved name, not the key, because only the former still shows a trailing "/", with
  // which a file does not match.
  std::shared_ptr<Node> node = Named(resolved);
  if (!node) RaiseExecutionError(MissingNumber(resolved));
  if (node->kind == FileInfo::Kind::kDirectory) RaiseExecutionError(kErrPathFileAccess);
  std::shared_ptr<Node> parent = Find(Parent(path));
  // Deleting needs write permission on the directory, not on the file, as on Linux: a read-only
  // file can be deleted from a writable directory.
  if (parent && !parent->writable) RaiseExecutionError(kErrPermissionDenied);
  nodes_.erase(path);
  if (parent) Touch(*parent);
}

void MemoryFileSystem::Truncate(std::string_view name, int64_t length) {
  Operation("truncate " + std::string(name));
  RefuseNul(name);
  const std::string resolved = Resolve(name);
  std::shared_ptr<Node> node = Named(resolved);
  if (!node) RaiseExecutionError(MissingNumber(resolved));
  if (node->kind == FileInfo::Kind::kDirectory) RaiseExecutionError(kErrPathFileAccess);
  if (node->kind != FileInfo::Kind::kFile) RaiseExecutionError(kErrDeviceIo);
  if (!node->writable) RaiseExecutionError(kErrPermissionDenied);
  // A length beyond the end makes the file longer, filled with NUL bytes. This growth is not
  // charged to disk_room.
  node->bytes.resize(static_cast<size_t>(length));
  Touch(*node);
}

// There is nothing to flush in memory; the call exists to be counted, recorded and made to fail.
// It does not look whether the file is there.
void MemoryFileSystem::Sync(std::string_view name) {
  Operation("fsync " + std::string(name));
  RefuseNul(name);
}

std::unique_ptr<LockedFile> MemoryFileSystem::TryLock(std::string_view name) {
  Operation("lock " + std::string(name));
  std::shared_ptr<Node> node = Named(Resolve(name));
  // A missing name, an entry that is not a regular file and a lock already held all give null. The
  // held lock is found by inode, so another name for the same node does not get round it.
  if (!node || node->kind != FileInfo::Kind::kFile || locked.count(node->inode)) return nullptr;
  return std::make_unique<MemoryLock>(*this, node, std::string(name));
}

}  // namespace talvorin
