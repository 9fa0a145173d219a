// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "context/execution_error.h"
#include "platform/posix_io.h"
#include "text/dos_names.h"

namespace talvorin {

namespace {

// The clock the kernel stamps file times from: a tick of it passes between two changes that get
// different times. Asked directly, as the file clock is.
int64_t CoarseClockNs() {
  timespec now;
  if (syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool HasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

int64_t Nanoseconds(const statx_timestamp& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileInfo InfoOf(const struct statx& st) {
  FileInfo info;
  const unsigned type = st.stx_mode & S_IFMT;
  info.kind = type == S_IFREG   ? FileInfo::Kind::kFile
              : type == S_IFDIR ? FileInfo::Kind::kDirectory
                                : FileInfo::Kind::kOther;
  info.version = {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino,
                  static_cast<int64_t>(st.stx_size), Nanoseconds(st.stx_mtime),
                  Nanoseconds(st.stx_ctime)};
  if (st.stx_mask & STATX_BTIME) info.born_ns = Nanoseconds(st.stx_btime);
  return info;
}

// What stands at a path, or what an open file is (`path` empty); false with errno on failure.
bool StatxOf(int fd, const std::string& path, FileInfo* info) {
  struct statx st;
  const int flags = path.empty() ? AT_EMPTY_PATH : 0;
  if (statx(fd, path.empty() ? "" : path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) !=
      0) {
    return false;
  }
  *info = InfoOf(st);
  return true;
}

// The path of a name as it stands, without resolving: the DOS separators made "/".
std::string AsItStands(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// True when the directory part of a path is missing, to tell a missing directory (76) from a
// missing file (53).
bool ParentMissing(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  const std::string parent = path.substr(0, slash);
  return stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

[[noreturn]] void RaiseForPath(int error, const std::string& path) {
  RaiseExecutionError(ErrorNumberFor(error, error == ENOENT && ParentMissing(path)));
}

[[noreturn]] void RaiseErrno() { RaiseExecutionError(ErrorNumberFor(errno)); }

void CloseOrRaise(int fd) {
  if (close(fd) != 0 && errno != EINTR) RaiseErrno();
}

// Resolution through the cached listings: each directory's listing is looked up once for one
// resolution, whatever it asks of it.
class ListingLookup : public DirectoryLookup {
 public:
  explicit ListingLookup(LinuxFileSystem& files) : files_(files) {}
  bool HasEntry(const std::string& dir, const std::string& name) override {
    const LinuxFileSystem::Listing* listing = ListingOf(dir);
    return listing != nullptr && listing->names.Has(name);
  }
  std::string FoldedEntry(const std::string& dir, const std::string& name) override {
    const LinuxFileSystem::Listing* listing = ListingOf(dir);
    return listing == nullptr ? std::string() : std::string(listing->names.FirstFolded(name));
  }

 private:
  const LinuxFileSystem::Listing* ListingOf(const std::string& dir) {
    if (dir != dir_) {
      dir_ = dir;
      listing_ = files_.ListingOf(dir);
    }
    return listing_;
  }

  LinuxFileSystem& files_;
  std::string dir_ = std::string(1, '\0');  // no directory yet
  const LinuxFileSystem::Listing* listing_ = nullptr;
};

// The reading of an open file, for every kind of file the server opens to read.
template <typename Base>
class LinuxReading : public Base {
 public:
  LinuxReading(int fd, const FileInfo& info) : fd_(fd) { this->opened_ = info; }
  ~LinuxReading() override {
    if (fd_ >= 0) close(fd_);
  }
  size_t Read(char* buffer, size_t size) override {
    const std::ptrdiff_t n = ReadRetrying(fd_, buffer, size);
    if (n < 0) RaiseErrno();
    return static_cast<size_t>(n);
  }
  size_t ReadAt(int64_t offset, char* buffer, size_t size) override {
    ssize_t n;
    do {
      n = pread(fd_, buffer, size, offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseErrno();
    return static_cast<size_t>(n);
  }
  void Seek(int64_t offset) override {
    if (lseek(fd_, offset, SEEK_SET) < 0) RaiseErrno();
  }
  bool Now(FileInfo* info) override { return StatxOf(fd_, "", info); }

 protected:
  int fd_;
};

// An open ordinary file, read and, where it was opened for writing too, rewritten in place: one
// class for every opening that reads, as each gives a descriptor opened as it asked.
class LinuxOpenFile : public LinuxReading<RewritableFile> {
 public:
  using LinuxReading::LinuxReading;
  void WriteAt(int64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseErrno();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += n;
    }
  }
  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0) CloseOrRaise(fd);
  }
};

// The lock goes with the open file: closing it lets the lock go.
using LinuxLockedFile = LinuxReading<LockedFile>;

class LinuxAppendableFile : public AppendableFile {
 public:
  LinuxAppendableFile(int fd, const FileInfo& info) : fd_(fd) { opened_ = info; }
  ~LinuxAppendableFile() override {
    if (fd_ >= 0) close(fd_);
  }
  void Append(std::string_view bytes) override {
    if (!WriteAll(fd_, bytes)) RaiseErrno();
  }
  void StartWriteback() override { sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }
  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0) CloseOrRaise(fd);
  }

 private:
  int fd_;
};

}  // namespace

namespace {

// The directory part of a path ("" or ending in "/") and the name after it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

const LinuxFileSystem::Listing* LinuxFileSystem::ListingOf(const std::string& dir) {
  const std::string where = dir.empty() ? "." : dir;
  FileInfo now;
  if (!StatxOf(AT_FDCWD, where, &now) || now.kind != FileInfo::Kind::kDirectory) return nullptr;
  auto cached = listings_.find(dir);
  if (cached != listings_.end() && cached->second.trusted &&
      cached->second.version == now.version) {
    return &cached->second;
  }
  const int64_t read_at = CoarseClockNs();
  DIR* d = opendir(where.c_str());
  if (d == nullptr) return nullptr;
  ++listings_read_;
  Listing listing;
  listing.version = now.version;
  while (dirent* entry = readdir(d)) listing.names.Add(entry->d_name, entry->d_type == DT_REG);
  closedir(d);
  // A change in the tick of the directory's last one would leave its times as they are: a
  // listing begun in that tick is used this once, then read again.
  listing.trusted = read_at > std::max(now.version.modified_ns, now.version.changed_ns);
  Listing& stored = listings_[dir] = std::move(listing);
  return &stored;
}

LinuxFileSystem::Listing* LinuxFileSystem::CurrentListing(const std::string& path) {
  auto cached = listings_.find(SplitPath(path).first);
  if (cached == listings_.end() || !cached->second.trusted) return nullptr;
  const std::string& dir = cached->first;
  FileInfo now;
  if (!StatxOf(AT_FDCWD, dir.empty() ? "." : dir, &now) ||
      !(now.version == cached->second.version)) {
    return nullptr;
  }
  return &cached->second;
}

void LinuxFileSystem::NoteOwnChange(Listing* cached, const std::string& path, bool created) {
  if (cached == nullptr) return;  // the listing, if any, no longer matches the directory's version
  const auto [dir, name] = SplitPath(path);
  FileInfo now;
  if (!StatxOf(AT_FDCWD, dir.empty() ? "." : dir, &now)) {
    cached->trusted = false;
    return;
  }
  // What another program changes between the look before and this one goes unseen, as does a
  // change in the same tick after it: a window of a system call, for names a run looks up.
  if (created) {
    cached->names.Add(name, true);
  } else {
    cached->names.Remove(name);
  }
  cached->version = now.version;
}

std::string LinuxFileSystem::Resolve(std::string_view name) {
  ListingLookup lookup(*this);
  return ResolveDosName(name, lookup);
}

int LinuxFileSystem::OpenName(std::string_view name, int flags, FileInfo* info, Absent absent,
                              std::string* opened_path) {
  if (HasNul(name)) RaiseExecutionError(kErrBadFileName);  // it would cut the name short
  std::string path = AsItStands(name);
  // Creating opens are tried without creating first: a file of that name folded may exist.
  const int create = flags & O_CREAT;
  int fd = open(path.c_str(), (flags & ~create) | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    const std::string resolved = Resolve(name);
    if (resolved != path || create != 0) {
      path = resolved;
      Listing* cached = create != 0 ? CurrentListing(path) : nullptr;
      do {
        fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0 && create != 0) NoteOwnChange(cached, path, true);
    }
  }
  if (fd < 0) {
    if ((errno == ENOENT || errno == ENOTDIR) && absent != Absent::kRaise) return -1;
    if (absent == Absent::kNullWhenNoFile) {
      // The search finds what a look at the name finds: a file it may not open is found.
      const int error = errno;
      FileInfo there;
      if (!StatxOf(AT_FDCWD, path, &there) || !there.IsFile()) return -1;
      errno = error;
    }
    // A FIFO without a reader, or a socket, refuses a non-blocking open for writing so.
    if (errno == ENXIO || errno == EISDIR) {
      if (absent == Absent::kNullWhenNoFile) return -1;
      RaiseExecutionError(kErrPathFileAccess);
    }
    RaiseForPath(errno, path);
  }
  if (!StatxOf(fd, "", info)) {
    const int error = errno;
    close(fd);
    RaiseExecutionError(ErrorNumberFor(error));
  }
  if (!info->IsFile()) {
    close(fd);
    if (absent == Absent::kNullWhenNoFile) return -1;
    RaiseExecutionError(kErrPathFileAccess);
  }
  // O_NONBLOCK stays: it changes nothing for an ordinary file.
  if (opened_path != nullptr) *opened_path = path;
  return fd;
}

FileInfo LinuxFileSystem::Stat(std::string_view name) {
  FileInfo info;
  if (name.empty() || HasNul(name)) return info;
  const std::string path = AsItStands(name);
  if (StatxOf(AT_FDCWD, path, &info)) return info;
  if (errno != ENOENT && errno != ENOTDIR) return FileInfo();
  const std::string resolved = Resolve(name);
  if (resolved == path || !StatxOf(AT_FDCWD, resolved, &info)) return FileInfo();
  return info;
}

std::vector<std::string> LinuxFileSystem::FindFiles(std::string_view pattern) {
  if (HasNul(pattern)) RaiseExecutionError(kErrBadFileName);
  const size_t sep = pattern.find_last_of("/\\");
  std::string dir = sep == std::string_view::npos ? "" : Resolve(pattern.substr(0, sep + 1));
  const std::string_view name_pattern =
      sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
  const Listing* listing = ListingOf(dir);
  if (listing == nullptr) {
    const std::string where = dir.empty() ? "." : dir;
    struct stat st;
    const int error = stat(where.c_str(), &st) != 0 ? errno : ENOTDIR;
    RaiseExecutionError(ErrorNumberFor(error, error == ENOENT));
  }
  std::vector<std::string> names;
  listing->names.ForEach([&](std::string_view name, bool file) {
    if (name.empty() || name[0] == '.' || !MatchesWildcard(name_pattern, name)) return;
    FileInfo info;
    if (file || (StatxOf(AT_FDCWD, dir + std::string(name), &info) && info.IsFile())) {
      names.emplace_back(name);
    }
  });
  std::sort(names.begin(), names.end());  // in byte order
  return names;
}

std::unique_ptr<ReadableFile> LinuxFileSystem::OpenForReading(std::string_view name) {
  FileInfo info;
  const int fd = OpenName(name, O_RDONLY, &info);
  return std::make_unique<LinuxOpenFile>(fd, info);
}

std::unique_ptr<ReadableFile> LinuxFileSystem::OpenIfFound(std::string_view name) {
  // A name that ends in a separator names a directory: no file is found under it.
  if (name.empty() || IsSeparator(name.back())) return nullptr;
  FileInfo info;
  const int fd = OpenName(name, O_RDONLY, &info, Absent::kNullWhenNoFile);
  if (fd < 0) return nullptr;
  return std::make_unique<LinuxOpenFile>(fd, info);
}

std::unique_ptr<ReadableFile> LinuxFileSystem::OpenPath(std::string_view path) {
  if (HasNul(path)) RaiseExecutionError(kErrBadFileName);
  const std::string linux_path(path);
  int fd;
  do {
    fd = open(linux_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseForPath(errno, linux_path);
  FileInfo info;
  if (!StatxOf(fd, "", &info) || info.kind == FileInfo::Kind::kDirectory) {
    close(fd);
    RaiseExecutionError(kErrPathFileAccess);
  }
  return std::make_unique<LinuxOpenFile>(fd, info);
}

std::unique_ptr<AppendableFile> LinuxFileSystem::OpenForAppending(std::string_view name) {
  FileInfo info;
  const int fd = OpenName(name, O_WRONLY | O_APPEND | O_CREAT, &info);
  return std::make_unique<LinuxAppendableFile>(fd, info);
}

std::unique_ptr<AppendableFile> LinuxFileSystem::CreateNew(std::string_view name) {
  if (HasNul(name)) RaiseExecutionError(kErrBadFileName);
  // The name as resolved: a file of the name folded is there already.
  const std::string path = Resolve(name);
  Listing* cached = CurrentListing(path);
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) NoteOwnChange(cached, path, true);
  if (fd < 0) {
    if (errno != EEXIST) RaiseForPath(errno, path);
    FileInfo there;
    if (StatxOf(AT_FDCWD, path, &there)) return nullptr;
    errno = EEXIST;  // a symbolic link to nothing
    RaiseErrno();
  }
  FileInfo info;
  if (!StatxOf(fd, "", &info)) {
    const int error = errno;
    close(fd);
    RaiseExecutionError(ErrorNumberFor(error));
  }
  return std::make_unique<LinuxAppendableFile>(fd, info);
}

std::unique_ptr<RewritableFile> LinuxFileSystem::OpenForRewriting(std::string_view name,
                                                                  bool create) {
  FileInfo info;
  const int fd = OpenName(name, O_RDWR | (create ? O_CREAT : 0), &info,
                          create ? Absent::kRaise : Absent::kNullWhenMissing);
  if (fd < 0) return nullptr;
  return std::make_unique<LinuxOpenFile>(fd, info);
}

void LinuxFileSystem::CreateIfMissing(std::string_view name) {
  if (HasNul(name)) RaiseExecutionError(kErrBadFileName);
  if (Stat(name).kind != FileInfo::Kind::kMissing) return;  // read as it stands
  const std::string path = Resolve(name);
  Listing* cached = CurrentListing(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return;
    RaiseForPath(errno, path);
  }
  NoteOwnChange(cached, path, true);
  CloseOrRaise(fd);
}

void LinuxFileSystem::Delete(std::string_view name) {
  if (HasNul(name)) RaiseExecutionError(kErrBadFileName);
  std::string path = AsItStands(name);
  Listing* cached = CurrentListing(path);
  if (unlink(path.c_str()) == 0) {
    NoteOwnChange(cached, path, false);
    return;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    const std::string resolved = Resolve(name);
    cached = CurrentListing(resolved);
    if (resolved != path && unlink(resolved.c_str()) == 0) {
      NoteOwnChange(cached, resolved, false);
      return;
    }
    path = resolved;
  }
  RaiseForPath(errno, path);
}

void LinuxFileSystem::Truncate(std::string_view name, int64_t length) {
  if (HasNul(name)) RaiseExecutionError(kErrBadFileName);
  std::string path = AsItStands(name);
  if (truncate(path.c_str(), length) == 0) return;
  if (errno == ENOENT || errno == ENOTDIR) {
    const std::string resolved = Resolve(name);
    if (resolved != path && truncate(resolved.c_str(), length) == 0) return;
    path = resolved;
  }
  RaiseForPath(errno, path);
}

void LinuxFileSystem::Sync(std::string_view name) {
  if (HasNul(name)) RaiseExecutionError(kErrBadFileName);
  std::string path = AsItStands(name);
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    const std::string resolved = Resolve(name);
    if (resolved != path) fd = open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ENOENT) return;
    RaiseForPath(errno, path);
  }
  FileInfo info;
  if (StatxOf(fd, "", &info) && info.kind == FileInfo::Kind::kOther) {
    close(fd);  // a FIFO or a device holds nothing of the run's to flush
    return;
  }
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  if (result != 0 && error != EINVAL) RaiseExecutionError(ErrorNumberFor(error));
}

std::unique_ptr<LockedFile> LinuxFileSystem::TryLock(std::string_view name) {
  if (name.empty() || HasNul(name)) return nullptr;
  FileInfo info;
  std::string path;
  int fd;
  try {
    fd = OpenName(name, O_RDONLY, &info, Absent::kRaise, &path);
  } catch (const ExecutionError&) {
    return nullptr;
  }
  FileInfo named;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !StatxOf(AT_FDCWD, path, &named) ||
      !(named.identity() == info.identity())) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<LinuxLockedFile>(fd, info);
}

int64_t LinuxFileSystem::FileClockNs() {
  // The kernel's own clock, asked directly: a clock set apart for the run (tests fake it) must
  // not make a file look older than it is.
  timespec now;
  if (syscall(SYS_clock_gettime, CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace talvorin
