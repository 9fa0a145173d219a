// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#ifdef TALVORIN_FAULT_INJECTION
#include <cstdio>
#endif

#include "context/execution_error.h"
#include "platform/line_scan.h"

namespace talvorin {

namespace {

// Readers start small and read larger pieces as a file proves long: the free-memory check of a
// run must see the program's working set, so opening a small file may not take 64 KiB at once.
constexpr size_t kFirstReadChunk = 4 * 1024;
constexpr size_t kLargestReadChunk = 64 * 1024;
constexpr size_t kLongLineRead = 1024 * 1024;
constexpr size_t kWriteChunk = 64 * 1024;
constexpr uint64_t kWritebackStep = 4 * 1024 * 1024;

#ifdef TALVORIN_FAULT_INJECTION
// Test builds only: every file operation is counted, and the one numbered TALVORIN_FAULT_AT
// fails with the errno named by TALVORIN_FAULT_ERRNO (ENOSPC, EIO, EACCES, ENOENT; EIO when
// unnamed). TALVORIN_FAULT_TRACE names a file that gets a line per operation, "N op path", the
// failed one marked "!op", so a harness learns the count and the order of the operations.
bool Faulted(const char* op, const char* path = "") {
  static long count = 0;
  static const long at = [] {
    const char* value = std::getenv("TALVORIN_FAULT_AT");
    return value ? std::atol(value) : 0L;
  }();
  static const int error = [] {
    const char* value = std::getenv("TALVORIN_FAULT_ERRNO");
    std::string name = value ? value : "";
    return name == "ENOSPC" ? ENOSPC : name == "EACCES" ? EACCES : name == "ENOENT" ? ENOENT : EIO;
  }();
  static FILE* const trace = [] {
    const char* value = std::getenv("TALVORIN_FAULT_TRACE");
    return value ? std::fopen(value, "a") : nullptr;
  }();
  const bool fail = ++count == at;
  if (trace != nullptr) {
    std::fprintf(trace, "%ld %s%s %s\n", count, fail ? "!" : "", op, path);
    std::fflush(trace);
  }
  if (fail) errno = error;
  return fail;
}
#else
inline bool Faulted(const char*, const char* = "") { return false; }
#endif

FileVersion VersionOf(const struct stat& st) {
  auto nanoseconds = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return FileVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size), nanoseconds(st.st_mtim),
                     nanoseconds(st.st_ctim)};
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool Exists(const std::string& path) {
  struct stat st;
  return !Faulted("lstat", path.c_str()) && lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `component` case-folded, first in byte order.
std::string FindFoldedEntry(const std::string& dir, const std::string& component) {
  const char* where = dir.empty() ? "." : dir.c_str();
  DIR* d = Faulted("opendir", where) ? nullptr : opendir(where);
  if (d == nullptr) return std::string();
  std::string best;
  bool found = false;
  while (dirent* entry = readdir(d)) {
    std::string_view name(entry->d_name);
    if (NamesEqualFolded(name, component) && (!found || name < best)) {
      best = name;
      found = true;
    }
  }
  closedir(d);
  return found ? best : std::string();
}

// The directory part of a resolved path, for telling a missing directory from a missing file.
bool ParentMissing(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  const std::string parent = path.substr(0, slash);
  return Faulted("stat", parent.c_str()) || stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

[[noreturn]] void RaiseForPath(int error, const std::string& path) {
  RaiseExecutionError(ErrorNumberFor(error, error == ENOENT && ParentMissing(path)));
}

int OpenOrRaise(const std::string& path, int flags) {
  int fd;
  do {
    fd = Faulted("open", path.c_str()) ? -1 : open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseForPath(errno, path);
  return fd;
}

// Opens `path` only when it is an ordinary file (or, with O_CREAT, missing), and never waits:
// the open does not block on a FIFO, and anything but an ordinary file (a FIFO, a device, a
// socket, a directory) raises 75 once it is seen for what it is.
int OpenOrdinary(const std::string& path, int flags) {
  int fd;
  do {
    fd = Faulted("open", path.c_str()) ? -1
                                       : open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO without a reader, or a socket, refuses a non-blocking open for writing so.
    if (errno == ENXIO || errno == EISDIR) RaiseExecutionError(kErrPathFileAccess);
    RaiseForPath(errno, path);
  }
  struct stat st;
  if (Faulted("fstat", path.c_str()) || fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    RaiseExecutionError(ErrorNumberFor(error));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    RaiseExecutionError(kErrPathFileAccess);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

FileIdentity IdentityOf(const struct statx& st) {
  FileIdentity identity;
  identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  identity.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    identity.born_ns = static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
  }
  return identity;
}

// The identity and length of an open file, or of a path when `fd` is AT_FDCWD.
bool StatxOf(int fd, const char* path, FileIdentity* identity, int64_t* length) {
  struct statx st;
  const int flags = fd == AT_FDCWD ? 0 : AT_EMPTY_PATH;
  if (Faulted("statx", path) || statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return false;
  }
  if (identity != nullptr) *identity = IdentityOf(st);
  if (length != nullptr) *length = static_cast<int64_t>(st.stx_size);
  return true;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = Faulted("write") ? -1 : write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseExecutionError(ErrorNumberFor(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bool NamesEqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last "*".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n])) &&
        pattern[p] != '*') {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string ResolvePath(std::string_view name) {
  std::string path;
  size_t i = 0;
  if (!name.empty() && IsSeparator(name[0])) {
    path = std::string(1, '/');
    i = 1;
  }
  while (i <= name.size()) {
    size_t end = i;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string component(name.substr(i, end - i));
    if (!component.empty() && component != "." && component != "..") {
      std::string candidate = path + component;
      if (!Exists(candidate)) {
        std::string folded = FindFoldedEntry(path, component);
        if (!folded.empty()) candidate = path + folded;
      }
      path = candidate;
    } else {
      path += component;
    }
    if (end < name.size()) path += '/';
    i = end + 1;
  }
  return path;
}

int ErrorNumberFor(int error, bool missing_directory) {
  switch (error) {
    case ENOENT:
      return missing_directory ? kErrPathNotFound : kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrPermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case EISDIR:
      return kErrPathFileAccess;
    case ENAMETOOLONG:
      return kErrBadFileName;
    default:
      return kErrDeviceIo;
  }
}

namespace {

// A NUL byte cannot stand in a Linux name and would silently cut the name short.
bool HasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// The Linux path of a name that is to be opened, searched or changed; a name with a NUL byte is
// a bad file name (64).
std::string PathOf(std::string_view name) {
  if (HasNul(name)) RaiseExecutionError(kErrBadFileName);
  return ResolvePath(name);
}

}  // namespace

bool FindFile(std::string_view name) {
  int64_t length;
  return FindFile(name, &length);
}

bool FindFile(std::string_view name, int64_t* length) {
  if (name.empty() || IsSeparator(name.back()) || HasNul(name)) return false;
  struct stat st;
  const std::string path = ResolvePath(name);
  if (Faulted("stat", path.c_str()) || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  *length = st.st_size;
  return true;
}

std::vector<std::string> FindFiles(std::string_view pattern) {
  size_t sep = pattern.find_last_of("/\\");
  std::string dir = sep == std::string_view::npos ? "." : PathOf(pattern.substr(0, sep + 1));
  std::string_view name_pattern = sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
  DIR* d = Faulted("opendir", dir.c_str()) ? nullptr : opendir(dir.c_str());
  if (d == nullptr) {
    int error = errno;
    RaiseExecutionError(ErrorNumberFor(error, error == ENOENT));
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(d)) {
    std::string_view name(entry->d_name);
    if (name.empty() || name[0] == '.' || !MatchesWildcard(name_pattern, name)) continue;
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += name;
    struct stat st;
    if (!Faulted("stat", path.c_str()) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.emplace_back(name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool EntryExists(std::string_view name) { return !HasNul(name) && Exists(ResolvePath(name)); }

int64_t FileLength(std::string_view name) {
  std::string path = PathOf(name);
  struct stat st;
  if (Faulted("stat", path.c_str()) || stat(path.c_str(), &st) != 0) RaiseForPath(errno, path);
  return st.st_size;
}

void DeleteFile(std::string_view name) {
  std::string path = PathOf(name);
  if (Faulted("unlink", path.c_str()) || unlink(path.c_str()) != 0) RaiseForPath(errno, path);
}

void CreateIfMissing(std::string_view name) {
  const std::string path = PathOf(name);
  const int fd = Faulted("open", path.c_str())
                     ? -1
                     : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) {
    const bool closed = close(fd) == 0;
    if (!closed || Faulted("close")) RaiseExecutionError(ErrorNumberFor(errno));
    return;
  }
  if (errno == EEXIST) return;  // read as it stands, never opened for writing
  RaiseForPath(errno, path);
}

void TruncateFile(std::string_view name, int64_t length) {
  std::string path = PathOf(name);
  if (Faulted("truncate", path.c_str()) || truncate(path.c_str(), length) != 0) {
    RaiseForPath(errno, path);
  }
}

void WriteBytesAt(std::string_view name, int64_t offset, std::string_view bytes) {
  std::string path = PathOf(name);
  int fd = OpenOrdinary(path, O_WRONLY);
  while (!bytes.empty()) {
    ssize_t n = Faulted("pwrite") ? -1 : pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      RaiseExecutionError(ErrorNumberFor(error));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  const bool closed = close(fd) == 0;
  if (!closed || Faulted("close")) RaiseExecutionError(ErrorNumberFor(errno));
}

void SyncFile(std::string_view name) {
  std::string path = PathOf(name);
  int fd = Faulted("open", path.c_str()) ? -1
                                         : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    RaiseForPath(errno, path);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    close(fd);  // a FIFO or a device holds nothing of the run's to flush
    return;
  }
  int result = Faulted("fsync", path.c_str()) ? -1 : fsync(fd);
  int error = errno;
  close(fd);
  if (result != 0 && error != EINVAL) RaiseExecutionError(ErrorNumberFor(error));
}

void AppendFileTail(std::string_view source, int64_t offset, std::string_view target) {
  const std::string from_path = PathOf(source);
  const std::string to_path = PathOf(target);
  const int from = OpenOrdinary(from_path, O_RDONLY);
  int to = -1;
  auto close_both = [&] {
    close(from);
    if (to >= 0) close(to);
  };
  try {
    to = OpenOrdinary(to_path, O_WRONLY | O_APPEND | O_CREAT);
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kWriteChunk);
    for (;;) {
      ssize_t n;
      do {
        n = Faulted("read") ? -1 : pread(from, buffer.get(), kWriteChunk, offset);
      } while (n < 0 && errno == EINTR);
      if (n < 0) RaiseExecutionError(ErrorNumberFor(errno));
      if (n == 0) break;
      WriteAll(to, std::string_view(buffer.get(), static_cast<size_t>(n)));
      offset += n;
    }
    if (Faulted("fsync", to_path.c_str()) || fsync(to) != 0) RaiseExecutionError(ErrorNumberFor(errno));
  } catch (...) {
    close_both();
    throw;
  }
  close_both();
  // A new file is only safe once its directory entry is on the disk too.
  const size_t slash = to_path.find_last_of('/');
  SyncFile(slash == std::string::npos ? "." : to_path.substr(0, slash + 1));
}

bool FileState(std::string_view name, FileIdentity* identity, int64_t* length) {
  if (name.empty() || HasNul(name)) return false;
  const std::string path = ResolvePath(name);
  return StatxOf(AT_FDCWD, path.c_str(), identity, length);
}

InPlaceFile::~InPlaceFile() { Close(); }

void InPlaceFile::Open(std::string_view name) {
  Close();
  fd_ = OpenOrdinary(PathOf(name), O_WRONLY | O_CREAT);
}

void InPlaceFile::Rewrite(std::string_view text) {
  int64_t offset = 0;
  while (!text.empty()) {
    ssize_t n = Faulted("pwrite") ? -1 : pwrite(fd_, text.data(), text.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseExecutionError(ErrorNumberFor(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
}

void InPlaceFile::Sync() {
  if (Faulted("fsync") || fsync(fd_) != 0) RaiseExecutionError(ErrorNumberFor(errno));
}

void InPlaceFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    identity_ = other.identity_;
    other.fd_ = -1;
  }
  return *this;
}

bool FileLock::TryLock(std::string_view name) {
  if (HasNul(name)) return false;
  std::string path = ResolvePath(name);
  int fd = Faulted("open", path.c_str()) ? -1
                                         : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  FileIdentity locked, named;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !StatxOf(fd, "", &locked, nullptr) ||
      !StatxOf(AT_FDCWD, path.c_str(), &named, nullptr) || !(locked == named)) {
    close(fd);
    return false;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  identity_ = locked;
  return true;
}

int64_t FileLock::Length() const {
  int64_t length;
  return fd_ >= 0 && StatxOf(fd_, "", nullptr, &length) ? length : -1;
}

bool FileLock::Names(std::string_view name) const {
  const std::string path = PathOf(name);
  FileIdentity named;
  if (StatxOf(AT_FDCWD, path.c_str(), &named, nullptr)) return fd_ >= 0 && named == identity_;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  RaiseExecutionError(ErrorNumberFor(errno));
}

TextReader::TextReader(std::string_view name, bool dos_name) {
  // A DOS name opens only an ordinary file: a FIFO or a device of that name would stall the
  // run (and the BBS waiting for it), so it is opened without waiting and refused like a
  // directory. A Linux path (the callbook file) may be a pipe.
  const int flags = dos_name ? O_RDONLY | O_NONBLOCK : O_RDONLY;
  fd_ = OpenOrRaise(dos_name ? PathOf(name) : std::string(name), flags);
  struct stat st;
  if (!Faulted("fstat") && fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode) || (dos_name && !S_ISREG(st.st_mode))) {
      Close();
      RaiseExecutionError(kErrPathFileAccess);
    }
    opened_version_ = VersionOf(st);
    opened_version_known_ = true;
  }
  if (dos_name) fcntl(fd_, F_SETFL, O_RDONLY);
  eof_ = false;
}

TextReader::TextReader(InMemory, std::string_view bytes) {
  const void* mark = memchr(bytes.data(), 0x1A, bytes.size());
  data_ = bytes.data();
  end_ = mark ? static_cast<size_t>(static_cast<const char*>(mark) - bytes.data()) : bytes.size();
  bytes_read_ = end_;
  eof_ = true;  // nothing more to read: every byte is there
}

TextReader::~TextReader() { Close(); }

bool TextReader::Version(FileVersion* version) {
  struct stat st;
  if (fd_ < 0 || Faulted("fstat") || fstat(fd_, &st) != 0) return false;
  *version = VersionOf(st);
  return true;
}

bool TextReader::OpenedVersion(FileVersion* version) const {
  if (opened_version_known_) *version = opened_version_;
  return opened_version_known_;
}

bool TextReader::ReadWhole(std::string* bytes, size_t largest) {
  bytes->clear();
  bool whole = fd_ >= 0 && bytes_read_ == 0 && end_ == 0;
  while (whole) {
    // One byte more than allowed is asked for, so a file that is too long shows as such.
    size_t have = bytes->size();
    bytes->resize(std::min(largest + 1, std::max<size_t>(have * 2, kLargestReadChunk)));
    ssize_t n;
    do {
      n = Faulted("read") ? -1 : read(fd_, bytes->data() + have, bytes->size() - have);
    } while (n < 0 && errno == EINTR);
    bytes->resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    whole = bytes->size() <= largest;
  }
  eof_ = true;  // the file stays open, so that its version can still be told
  start_ = end_ = 0;
  if (!whole) bytes->clear();
  return whole;
}

bool VersionSettled(const FileVersion& version) {
  // The kernel's own clock, which stamps the files: the clock a run reports can be set apart
  // from it (tests set it), and must not make a file look older than it is.
  timespec now;
  if (syscall(SYS_clock_gettime, CLOCK_REALTIME, &now) != 0) return false;
  const int64_t now_ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return version.changed_ns <= now_ns - 1000000000;
}

void TextReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  eof_ = true;
  start_ = end_ = 0;
}

void TextReader::Free::operator()(char* bytes) const { std::free(bytes); }

bool TextReader::Fill() {
  if (eof_) return false;
  if (start_ > 0) {
    // The unread bytes move to the front; the buffer keeps its size, so no fresh bytes are
    // cleared on every fill.
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  const size_t chunk = std::clamp(bytes_read_, kFirstReadChunk, kLargestReadChunk);
  if (capacity_ < end_ + chunk) {
    // A line longer than the buffer doubles it, so that a line of any length costs time in
    // proportion to its length; only the unread bytes, at its front, need to be kept.
    const size_t capacity = std::max(end_ + chunk, capacity_ * 2);
    char* larger = static_cast<char*>(std::realloc(buffer_.get(), capacity));
    if (larger == nullptr) throw std::bad_alloc();
    buffer_.release();
    buffer_.reset(larger);
    data_ = buffer_.get();
    capacity_ = capacity;
  }
  ssize_t n;
  do {
    // Reads of a long line go on in pieces of up to 1 MiB: the buffer's pages are touched only
    // as far as the line goes.
    n = Faulted("read") ? -1
                        : read(fd_, buffer_.get() + end_, std::min(capacity_ - end_, kLongLineRead));
  } while (n < 0 && errno == EINTR);
  if (n < 0) RaiseExecutionError(ErrorNumberFor(errno));
  if (n == 0) {
    eof_ = true;
    return false;
  }
  const char* mark = static_cast<const char*>(memchr(buffer_.get() + end_, 0x1A, n));
  if (mark != nullptr) {
    n = mark - (buffer_.get() + end_);
    eof_ = true;  // the end-of-file mark ends the file
    marked_ = true;
  }
  bytes_read_ += static_cast<size_t>(n);
  end_ += static_cast<size_t>(n);
  return n > 0;
}

bool TextReader::AtEnd() {
  while (start_ == end_) {
    if (!Fill()) return start_ == end_;
  }
  return false;
}

std::string TextReader::ReadLine() {
  std::string line;
  ReadLine(&line);
  return line;
}

void TextReader::ReadLine(std::string* line) {
  std::string_view next;
  if (!NextLine(&next)) RaiseExecutionError(kErrInputPastEnd);
  line->assign(next);
}

bool TextReader::NextLine(std::string_view* line) {
  if (AtEnd()) return false;
  size_t scanned = start_;
  for (;;) {
    const char* lf = static_cast<const char*>(memchr(data_ + scanned, '\n', end_ - scanned));
    if (lf != nullptr) {
      size_t stop = static_cast<size_t>(lf - data_);
      size_t length = stop - start_;
      if (length > 0 && data_[stop - 1] == '\r') --length;
      *line = std::string_view(data_ + start_, length);
      start_ = stop + 1;
      return true;
    }
    scanned = end_;
    size_t before = start_;
    if (!Fill()) {
      *line = std::string_view(data_ + start_, end_ - start_);
      start_ = end_;
      return true;
    }
    scanned -= before - start_;  // Fill moved the unread bytes to the front
  }
}

bool TextReader::NextLineBeginning(std::string_view prefix, std::string_view* line) {
  for (;;) {
    // start_ is always the start of a line: first the line there, then those after it.
    while (end_ - start_ < prefix.size() && Fill()) {
    }
    if (start_ == end_) return false;
    if (std::string_view(data_ + start_, end_ - start_).starts_with(prefix)) {
      return NextLine(line);
    }
    const char* data = data_;
    const char* hit = FindLineBeginning(data + start_, data + end_, prefix);
    if (hit != nullptr) {
      start_ = static_cast<size_t>(hit - data) + 1;
      return NextLine(line);
    }
    // No line in the buffer begins so: keep only its last line, which may go on past it.
    const void* lf = memrchr(data + start_, '\n', end_ - start_);
    if (lf != nullptr) {
      start_ = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
      continue;
    }
    // The line at start_ does not begin so and goes on past the buffered bytes: pass over it.
    for (;;) {
      start_ = end_;
      if (!Fill()) return false;
      lf = memchr(data_ + start_, '\n', end_ - start_);
      if (lf != nullptr) {
        start_ = static_cast<size_t>(static_cast<const char*>(lf) - data_) + 1;
        break;
      }
    }
  }
}

bool TextReader::NextPiece(std::string_view* piece, bool* ends) {
  for (;;) {
    if (start_ < end_) {
      const char* lf = static_cast<const char*>(memchr(data_ + start_, '\n', end_ - start_));
      if (lf != nullptr) {
        const size_t stop = static_cast<size_t>(lf - data_);
        size_t length = stop - start_;
        if (length > 0 && data_[stop - 1] == '\r') --length;
        *piece = std::string_view(data_ + start_, length);
        start_ = stop + 1;
        *ends = true;
        mid_line_ = false;
        return true;
      }
      // No line end is buffered: give what is, less a CR at its end, which may begin the line
      // end that the next read brings.
      size_t length = end_ - start_;
      if (data_[end_ - 1] == '\r' && !eof_) --length;
      if (length > 0) {
        *piece = std::string_view(data_ + start_, length);
        start_ += length;
        *ends = false;
        mid_line_ = true;
        return true;
      }
    }
    if (!Fill()) {
      if (start_ == end_ && !mid_line_) return false;
      // The end of the file ends the line.
      *piece = std::string_view(data_ + start_, end_ - start_);
      start_ = end_;
      *ends = true;
      mid_line_ = false;
      return true;
    }
  }
}

void TextReader::SkipLine() {
  std::string_view piece;
  bool ends = false;
  while (!ends && NextPiece(&piece, &ends)) {
  }
}

void TextReader::Seek(int64_t offset) {
  if (fd_ < 0) return;
  if (Faulted("lseek") || lseek(fd_, offset, SEEK_SET) < 0) RaiseExecutionError(ErrorNumberFor(errno));
  bytes_read_ = static_cast<size_t>(offset);
  start_ = end_ = 0;
  eof_ = marked_ = mid_line_ = false;
}

void TextReader::ReadAt(int64_t offset, size_t length, std::string* bytes) {
  if (fd_ < 0) {  // bytes in memory: all of them are there
    bytes->assign(data_ + offset, length);
    return;
  }
  bytes->resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = Faulted("read") ? -1 : pread(fd_, bytes->data() + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseExecutionError(ErrorNumberFor(errno));
    if (n == 0) RaiseExecutionError(kErrInputPastEnd);
    done += static_cast<size_t>(n);
  }
}

bool TextReader::ReadOn() {
  if (fd_ < 0 || marked_) return false;
  struct stat st;
  if (Faulted("fstat") || fstat(fd_, &st) != 0 || static_cast<size_t>(st.st_size) <= bytes_read_) {
    return false;
  }
  eof_ = false;
  return true;
}

TextWriter::TextWriter(std::string_view name, Mode mode) {
  int flags = O_WRONLY | O_CREAT | (mode == Mode::kAppend ? O_APPEND : O_EXCL);
  fd_ = OpenOrdinary(PathOf(name), flags);
}

TextWriter::~TextWriter() {
  if (fd_ >= 0) close(fd_);
}

void TextWriter::WriteLine(std::string_view line) {
  Write(line);
  Write("\r\n");
}

void TextWriter::Write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kWriteChunk) {
    Flush();
    if (bytes.size() > kWriteChunk) {
      WriteAll(fd_, bytes);
      written_ += bytes.size();
      return;
    }
  }
  buffer_.append(bytes);
}

void TextWriter::Flush() {
  std::string pending;
  pending.swap(buffer_);
  WriteAll(fd_, pending);
  written_ += pending.size();
}

void TextWriter::Close(int64_t* length, FileIdentity* identity) {
  if (fd_ < 0) return;
  Flush();
  if ((length != nullptr || identity != nullptr) && !StatxOf(fd_, "", identity, length)) {
    RaiseExecutionError(ErrorNumberFor(errno));
  }
  // A file that grows by megabytes in a run starts on its way to the disk each time it has
  // grown past another step, so that the flush at the end of the run has less to wait for.
  // Only a start: failures are the final flush's to report. Small appends are not looked at.
  const off_t end = written_ >= kWriteChunk ? lseek(fd_, 0, SEEK_CUR) : 0;
  if (end > 0 &&
      static_cast<uint64_t>(end) / kWritebackStep !=
          (static_cast<uint64_t>(end) - std::min<uint64_t>(written_, end)) / kWritebackStep) {
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  int fd = fd_;
  fd_ = -1;
  const bool closed = close(fd) == 0;
  if (!closed || Faulted("close")) RaiseExecutionError(ErrorNumberFor(errno));
}

}  // namespace talvorin
