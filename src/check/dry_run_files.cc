// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/dry_run_files.h"

#include <algorithm>
#include <cstring>

#include "context/execution_error.h"
#include "text/dos_names.h"

namespace talvorin {

namespace {

using Node = DryRunFileSystem::Node;

FileInfo InfoOf(const Node& node) {
  FileInfo info = node.info;
  info.version.size = node.size();
  return info;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A NUL byte would cut the name short on the disk: a real run's open refuses it.
void RefuseNul(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) RaiseExecutionError(kErrBadFileName);
}

// True when the effective user may make or remove entries in the directory of `path`.
bool MayChangeDirectory(FileAccess& access, const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const PathProbe probe = access.ProbePath(dir.empty() ? "." : dir);
  // A directory too long a name for the system fails as a bad file name, as a run's open does.
  if (probe.kind == EntryKind::kMissing) RaiseExecutionError(ErrorNumberFor(probe.error, true));
  if (probe.kind != EntryKind::kDirectory) RaiseExecutionError(kErrPathNotFound);
  return probe.writable && probe.searchable;
}

// An open file of the dry run, over a node in memory.
class DryOpenFile : public RewritableFile {
 public:
  explicit DryOpenFile(std::shared_ptr<Node> node, DryRunFileSystem* files = nullptr)
      : node_(std::move(node)), files_(files) {
    opened_ = InfoOf(*node_);
  }
  size_t Read(char* buffer, size_t size) override {
    const size_t n = ReadAt(offset_, buffer, size);
    offset_ += static_cast<int64_t>(n);
    return n;
  }
  size_t ReadAt(int64_t offset, char* buffer, size_t size) override {
    return node_->ReadAt(offset, buffer, size);
  }
  void Seek(int64_t offset) override { offset_ = offset; }
  bool Now(FileInfo* info) override {
    *info = InfoOf(*node_);
    return true;
  }
  void WriteAt(int64_t offset, std::string_view bytes) override {
    node_->WriteAt(offset, bytes);
    if (files_ != nullptr) files_->Touch(*node_);
  }
  void Close() override {}

 private:
  std::shared_ptr<Node> node_;
  DryRunFileSystem* files_;
  int64_t offset_ = 0;
};

class DryAppendFile : public AppendableFile {
 public:
  DryAppendFile(DryRunFileSystem& files, std::shared_ptr<Node> node, std::string path, bool fresh)
      : files_(files), node_(std::move(node)), path_(std::move(path)), fresh_(fresh) {
    opened_ = InfoOf(*node_);
  }
  void Append(std::string_view bytes) override {
    const int64_t offset = node_->size();
    node_->bytes.append(bytes);
    files_.Touch(*node_);
    files_.Appended(path_, offset, bytes.size(), fresh_);
  }
  void StartWriteback() override {}
  void Close() override {}

 private:
  DryRunFileSystem& files_;
  std::shared_ptr<Node> node_;
  std::string path_;
  bool fresh_;
};

// The request file as a run holds it: open for reading, but with no lock taken on it.
class DryLockedFile : public LockedFile {
 public:
  explicit DryLockedFile(std::unique_ptr<ReadableFile> file) : file_(std::move(file)) {
    opened_ = file_->opened();
  }
  size_t Read(char* buffer, size_t size) override { return file_->Read(buffer, size); }
  size_t ReadAt(int64_t offset, char* buffer, size_t size) override {
    return file_->ReadAt(offset, buffer, size);
  }
  void Seek(int64_t offset) override { file_->Seek(offset); }
  bool Now(FileInfo* info) override { return file_->Now(info); }

 private:
  std::unique_ptr<ReadableFile> file_;
};

}  // namespace

size_t Node::ReadAt(int64_t offset, char* buffer, size_t size) const {
  if (offset < 0 || offset >= this->size()) return 0;
  const size_t n =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), this->size() - offset));
  size_t done = 0;
  // The real file's part, as far as it can be read.
  while (offset + static_cast<int64_t>(done) < backed && done < n && real != nullptr) {
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(n - done), backed - offset - done));
    const size_t got = real->ReadAt(offset + static_cast<int64_t>(done), buffer + done, want);
    if (got == 0) break;
    done += got;
  }
  // What could not be read from it, and what was handed over, reads as zeros.
  const size_t gap = static_cast<size_t>(
      std::clamp<int64_t>(start - offset - static_cast<int64_t>(done), 0, n - done));
  std::memset(buffer + done, 0, gap);
  done += gap;
  if (done < n) std::memcpy(buffer + done, bytes.data() + (offset + done - start), n - done);
  return n;
}

void Node::WriteAt(int64_t offset, std::string_view data) {
  if (offset < start) {
    // A rewrite before the bytes in memory takes the file's beginning into memory first.
    std::string head(static_cast<size_t>(start), '\0');
    ReadAt(0, head.data(), head.size());
    bytes.insert(0, head);
    start = backed = 0;
    real.reset();
  }
  const size_t at = static_cast<size_t>(offset - start);
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
  bytes.replace(at, data.size(), data);
}

void Node::Resize(int64_t length) {
  if (length >= start) {
    bytes.resize(static_cast<size_t>(length - start), '\0');
    return;
  }
  bytes.clear();
  start = length;
  backed = std::min(backed, length);
}

std::string DryRunFileSystem::Written(const std::string& path, int64_t offset, size_t size) const {
  std::shared_ptr<Node> node = Held(path);
  if (node == nullptr || !node->exists) return "";
  const int64_t begin = std::max(offset, node->start);
  const int64_t end = std::min(offset + static_cast<int64_t>(size), node->size());
  if (end <= begin) return "";
  return node->bytes.substr(static_cast<size_t>(begin - node->start),
                            static_cast<size_t>(end - begin));
}

void DryRunFileSystem::Release(const std::string& path, int64_t upto) {
  std::shared_ptr<Node> node = Held(path);
  if (node == nullptr) return;
  upto = std::min(upto, node->size());
  if (upto <= node->start) return;
  node->bytes.erase(0, static_cast<size_t>(upto - node->start));
  node->start = upto;
  node->backed = std::min(node->backed, upto);
}

void DryRunFileSystem::Touch(Node& node) {
  node.info.version.modified_ns = node.info.version.changed_ns = real_.FileClockNs();
}

std::shared_ptr<Node> DryRunFileSystem::Held(const std::string& path) const {
  auto found = nodes_.find(path);
  return found == nodes_.end() ? nullptr : found->second;
}

std::shared_ptr<Node> DryRunFileSystem::NewNode(const std::string& path) {
  auto node = std::make_shared<Node>();
  node->info.kind = FileInfo::Kind::kFile;
  // An identity no file on the disk has: the device number is never all ones.
  node->info.version.device = ~uint64_t{0};
  node->info.version.inode = next_inode_++;
  Touch(*node);
  nodes_[path] = node;
  return node;
}

void DryRunFileSystem::Put(std::string_view name, std::string bytes) {
  NewNode(Resolve(name))->bytes = std::move(bytes);
}

std::string DryRunFileSystem::Resolve(std::string_view name) {
  const std::string real = real_.Resolve(name);
  const std::string dir = DirectoryOf(real);
  const std::string given(name.substr(std::min(name.size(), name.find_last_of("/\\") + 1)));
  // Only the last part can name a file of the run's own; a wildcard finds no single file.
  if (given.empty() || given.find_first_of("*?") != std::string::npos) return real;
  // The run's own files that equal the name folded; none but the one the real resolution
  // found, and that one not deleted, leave the resolution as it is.
  const std::string real_entry = real.substr(dir.size());
  std::vector<std::string> found;
  bool own_other = false;
  for (auto at = nodes_.lower_bound(dir); at != nodes_.end() && at->first.starts_with(dir); ++at) {
    const std::string entry = at->first.substr(dir.size());
    if (!at->second->exists || !NamesEqualFolded(entry, given)) continue;
    found.push_back(entry);
    own_other = own_other || entry != real_entry;
  }
  std::shared_ptr<Node> resolved = Held(real);
  if (!own_other && (resolved == nullptr || resolved->exists)) return real;
  try {
    for (const std::string& entry : real_.FindFiles(dir + given)) {
      std::shared_ptr<Node> node = Held(dir + entry);
      if (node == nullptr || node->exists) found.push_back(entry);
    }
  } catch (const ExecutionError&) {
    // No such directory: the name as built.
  }
  if (std::find(found.begin(), found.end(), given) != found.end()) return dir + given;
  if (found.empty()) return dir + given;
  return dir + *std::min_element(found.begin(), found.end());
}

bool DryRunFileSystem::ReadReal(const std::string& path, std::string* bytes) {
  try {
    std::unique_ptr<ReadableFile> file = real_.OpenForReading(path);
    bytes->clear();
    char buffer[64 * 1024];
    while (size_t n = file->Read(buffer, sizeof buffer)) bytes->append(buffer, n);
    return true;
  } catch (const ExecutionError&) {
    return false;
  }
}

FileInfo DryRunFileSystem::Stat(std::string_view name) {
  const std::string path = Resolve(name);
  if (std::shared_ptr<Node> node = Held(path)) {
    return node->exists ? InfoOf(*node) : FileInfo{};
  }
  return real_.Stat(path);
}

std::vector<std::string> DryRunFileSystem::FindFiles(std::string_view pattern) {
  std::vector<std::string> names = real_.FindFiles(pattern);
  const size_t sep = pattern.find_last_of("/\\");
  const std::string dir = sep == std::string_view::npos ? "" : Resolve(pattern.substr(0, sep + 1));
  const std::string_view wildcard =
      sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
  for (const auto& [path, node] : nodes_) {
    if (DirectoryOf(path) != dir) continue;
    const std::string entry = path.substr(dir.size());
    if (entry.empty() || entry[0] == '.' || !MatchesWildcard(wildcard, entry)) continue;
    auto at = std::find(names.begin(), names.end(), entry);
    if (node->exists && at == names.end()) names.push_back(entry);
    if (!node->exists && at != names.end()) names.erase(at);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<ReadableFile> DryRunFileSystem::OpenForReading(std::string_view name) {
  const std::string path = Resolve(name);
  if (std::shared_ptr<Node> node = Held(path)) {
    if (!node->exists) RaiseExecutionError(kErrFileNotFound);
    if (!node->readable) RaiseExecutionError(kErrPermissionDenied);
    return std::make_unique<DryOpenFile>(node);
  }
  return real_.OpenForReading(path);
}

std::unique_ptr<ReadableFile> DryRunFileSystem::OpenIfFound(std::string_view name) {
  const std::string path = Resolve(name);
  if (std::shared_ptr<Node> node = Held(path)) {
    if (!node->exists || name.empty() || IsSeparator(name.back())) return nullptr;
    if (!node->readable) RaiseExecutionError(kErrPermissionDenied);
    return std::make_unique<DryOpenFile>(node);
  }
  return real_.OpenIfFound(path);
}

int DryRunFileSystem::MissingNumber(const std::string& path) {
  std::string file = path;
  while (!file.empty() && file.back() == '/') file.pop_back();
  const std::string dir = DirectoryOf(file);
  return dir.empty() || real_.Stat(dir).kind == FileInfo::Kind::kDirectory ? kErrFileNotFound
                                                                           : kErrPathNotFound;
}

std::shared_ptr<Node> DryRunFileSystem::Writable(std::string_view name, bool create,
                                                 bool read_too) {
  RefuseNul(name);
  const std::string path = Resolve(name);
  std::shared_ptr<Node> node = Held(path);
  if (node != nullptr && node->exists) return node;
  const FileInfo info = node != nullptr ? FileInfo{} : real_.Stat(path);
  if (info.kind == FileInfo::Kind::kMissing) {
    if (!create) return nullptr;
    // A name that ends in a separator names a directory: no file is made under it.
    if (!path.empty() && path.back() == '/') {
      RaiseExecutionError(MissingNumber(path) == kErrPathNotFound ? kErrPathNotFound
                                                                  : kErrPathFileAccess);
    }
    if (!MayChangeDirectory(access_, path)) RaiseExecutionError(kErrPermissionDenied);
    node = NewNode(path);
    return node;
  }
  if (!info.IsFile()) RaiseExecutionError(kErrPathFileAccess);
  const PathProbe probe = access_.ProbePath(path);
  if (!probe.writable || (read_too && !probe.readable)) RaiseExecutionError(kErrPermissionDenied);
  node = NewNode(path);
  node->info = info;
  if (read_too) {
    if (!(probe.readable && ReadReal(path, &node->bytes))) {
      RaiseExecutionError(kErrPermissionDenied);
    }
    return node;
  }
  // An append reads the file only where the run reads it back (the tail of the reply file);
  // one that may be appended to but not read is appended to all the same, as only its length
  // counts.
  node->start = node->backed = info.length();
  node->readable = probe.readable;
  if (probe.readable) {
    try {
      node->real = real_.OpenForReading(path);
    } catch (const ExecutionError&) {
      node->real = nullptr;
    }
  }
  return node;
}

std::unique_ptr<AppendableFile> DryRunFileSystem::OpenForAppending(std::string_view name) {
  std::shared_ptr<Node> node = Writable(name, true, false);
  return std::make_unique<DryAppendFile>(*this, node, Resolve(name), false);
}

std::unique_ptr<AppendableFile> DryRunFileSystem::CreateNew(std::string_view name) {
  if (Stat(name).kind != FileInfo::Kind::kMissing) return nullptr;
  std::shared_ptr<Node> node = Writable(name, true, false);
  return std::make_unique<DryAppendFile>(*this, node, Resolve(name), true);
}

std::unique_ptr<RewritableFile> DryRunFileSystem::OpenForRewriting(std::string_view name,
                                                                   bool create) {
  std::shared_ptr<Node> node = Writable(name, create, true);
  if (node == nullptr) return nullptr;
  return std::make_unique<DryOpenFile>(node, this);
}

void DryRunFileSystem::CreateIfMissing(std::string_view name) {
  if (Stat(name).kind == FileInfo::Kind::kMissing) Writable(name, true, false);
}

void DryRunFileSystem::Delete(std::string_view name) {
  RefuseNul(name);
  const std::string path = Resolve(name);
  const FileInfo::Kind kind = Stat(name).kind;
  if (kind == FileInfo::Kind::kMissing) RaiseExecutionError(MissingNumber(path));
  if (kind == FileInfo::Kind::kDirectory) RaiseExecutionError(kErrPathFileAccess);
  if (!MayChangeDirectory(access_, path)) RaiseExecutionError(kErrPermissionDenied);
  std::shared_ptr<Node> node = Held(path);
  // A directory's sticky bit keeps the deletion of a file on the disk to its owner.
  if (node == nullptr && !access_.MayRemoveEntry(path)) RaiseExecutionError(kErrPermissionDenied);
  if (node == nullptr) node = NewNode(path);
  node->exists = false;
  node->bytes.clear();
  node->start = node->backed = 0;
  node->real.reset();
}

void DryRunFileSystem::Truncate(std::string_view name, int64_t length) {
  std::shared_ptr<Node> node = Writable(name, false, false);
  if (node == nullptr) RaiseExecutionError(MissingNumber(Resolve(name)));
  node->Resize(length);
  Touch(*node);
}

void DryRunFileSystem::Sync(std::string_view name) { RefuseNul(name); }

std::unique_ptr<LockedFile> DryRunFileSystem::TryLock(std::string_view name) {
  try {
    return std::make_unique<DryLockedFile>(OpenForReading(name));
  } catch (const ExecutionError&) {
    return nullptr;
  }
}

}  // namespace talvorin
