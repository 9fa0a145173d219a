// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The Linux implementation of the glue's files and their locks.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "glue/system.h"
#include "platform/posix_io.h"

namespace talvorin::glue {

namespace {

// Does the glue's file work with direct system calls, and guards it against killed runs and other
// programs at work on the same files. Appends go either through OpenLocked, under the file's own
// flock, or through AppendOnce, in one write without it. Records and new files get their final
// name by a link or a rename, and TakeFlock hands out a lock that lasts as long as its object.
// Failures come back as false, null or an empty result, with errno put into words where the caller
// passes a string for it. Relative paths depend on the current directory, which EnterDirectory
// changes.
PathInfo InfoOf(const struct stat& st) {
  PathInfo info;
  info.exists = true;
  info.is_file = S_ISREG(st.st_mode);
  info.is_directory = S_ISDIR(st.st_mode);
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.size = st.st_size;
  // Seconds and nanoseconds become one 64-bit count: 5 s and 20 ns give 5000000020.
  info.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

// Reads errno, so it must run before another failing call overwrites it.
std::string ErrorText(const std::string& path) { return path + ": " + std::strerror(errno); }

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Opens `path` for appending (created when missing) with its exclusive flock held; a lock won
// on a file that was deleted or replaced meanwhile is dropped and taken on the new file. With
// `wait` (seconds; negative: as long as it takes), -1 and `busy` set when the lock stays held.
int OpenLocked(const std::string& path, std::string* error, double wait = -1,
               bool* busy = nullptr) {
  // A negative wait puts the deadline in the past, which does not matter: flock then blocks
  // instead of failing with EWOULDBLOCK.
  const double deadline = Seconds() + wait;
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      *error = ErrorText(path);
      return -1;
    }
    // With a time limit this polls: LOCK_NB fails at once and the loop tries again every 20 ms,
    // about 25 times for a wait of 0.5. EINTR matches neither branch below and just tries again.
    while (flock(fd, wait < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK && Seconds() < deadline) {
        struct timespec pause = {0, 20000000};
        nanosleep(&pause, nullptr);
      } else if (errno != EINTR) {
        if (errno == EWOULDBLOCK && busy) *busy = true;
        *error = path + ": flock: " + std::strerror(errno);
        close(fd);
        return -1;
      }
    }
    // Device and inode show whether the name still leads to the locked file. If it does not, an
    // append would go into a file that nobody finds under this name, so the descriptor is closed,
    // which drops the lock, and the name is opened anew.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
}

// Expects the descriptor from OpenLocked and leaves closing it to the caller. The size is taken
// under the lock, as it is also the length to cut back to when the write fails partway.
bool AppendToLocked(int fd, const std::string& path, std::string_view bytes, std::string* error,
                    const BeforeAppend& before) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = ErrorText(path);
    return false;
  }
  // The hook learns the length before the append and can still stop it with nothing written. Other
  // holders of the flock cannot change that length meanwhile.
  if (before && !before(st.st_size, error)) return false;
  if (!WriteAll(fd, bytes)) {
    *error = ErrorText(path);
    if (ftruncate(fd, st.st_size) != 0) {
      // The cut failed too: the error already says what went wrong first.
    }
    return false;
  }
  fsync(fd);
  return true;
}

}  // namespace

// The files through the operating system's calls.
class LinuxFilesImpl : public Files {
 public:
  PathInfo StatPath(const std::string& path) override;
  bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) override;
  bool WriteAtomic(const std::string& path, std::string_view text) override;
  bool WriteRecord(const std::string& path, std::string_view text) override;
  bool ReadRecord(const std::string& path, std::string* text, bool* missing) override;
  bool AppendOnce(const std::string& path, std::string_view bytes, bool create,
                  std::string* error) override;
  bool AppendLocked(const std::string& path, std::string_view bytes, std::string* error,
                    const BeforeAppend& before, double wait, bool* busy) override;
  bool MoveTail(const std::string& path, int64_t offset, const std::string& target,
                std::string* error) override;
  bool CreateExclusive(const std::string& path, std::string_view text, std::string* error) override;
  bool CopyMode(const std::string& from, const std::string& to) override;
  bool RenamePath(const std::string& from, const std::string& to) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  Writers WritersOf(const std::string& path) override;
  bool RemovePath(const std::string& path) override;
  bool TruncatePath(const std::string& path, int64_t length) override;
  // The qualified name reaches the platform's function; without it this method would call itself.
  void SyncPath(const std::string& path) override { talvorin::SyncPath(path); }
  bool TouchPath(const std::string& path) override;
  bool IsWritableDirectory(const std::string& path) override;
  bool IsReadable(const std::string& path) override;
  bool IsExecutable(const std::string& path) override;
  std::vector<std::string> ListDirectory(const std::string& path) override;
  std::string CurrentDirectory() override;
  bool EnterDirectory(const std::string& path) override;
  std::string RealPath(const std::string& path) override;
  std::unique_ptr<HeldFlock> TakeFlock(const std::string& path, double wait_seconds,
                                       bool* missing) override;
};

// Follows symbolic links, so a link that leads nowhere gives the same default PathInfo as a
// missing file.
PathInfo LinuxFilesImpl::StatPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return PathInfo();
  return InfoOf(st);
}

// Reads to the end of the file instead of trusting a size taken beforehand, so a file that grows
// meanwhile is still followed. After a failed read `bytes` keeps what came before it.
bool LinuxFilesImpl::ReadWholeFile(const std::string& path, std::string* bytes,
                                   std::string* error) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrorText(path);
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ReadRetrying(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (error) *error = ErrorText(path);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// The process id keeps two runs from sharing a temporary file: process 42 writes "x" by way of
// "x.tmp.42". It lies in the same directory because a rename cannot cross file systems.
bool LinuxFilesImpl::WriteAtomic(const std::string& path, std::string_view text) {
  return WriteAndRename(path + ".tmp." + std::to_string(getpid()), path, text, DirectoryOf(path));
}

// The text becomes the target of a symbolic link, made in one call, so the record is there whole
// or not at all. A name already taken makes symlink fail, so an existing record is not
// overwritten.
bool LinuxFilesImpl::WriteRecord(const std::string& path, std::string_view text) {
  std::string target(text);
  if (symlink(target.c_str(), path.c_str()) == 0) {
    SyncPath(DirectoryOf(path));
    return true;
  }
  // A file system without symbolic links (EPERM, as vfat gives) takes a file.
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  struct stat st;
  // lstat looks at the name itself, so even a link that leads nowhere counts as taken. WriteAtomic
  // alone would replace what stands there.
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT && WriteAtomic(path, text);
}

// False with `missing` set means there is no record; false without it means that it could not be
// read. Settle depends on the difference: the first is kRedo, the second kUnknown.
bool LinuxFilesImpl::ReadRecord(const std::string& path, std::string* text, bool* missing) {
  *missing = false;
  char buffer[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n >= 0) {
    // readlink writes no closing zero byte, so the length it returns bounds the text.
    text->assign(buffer, static_cast<size_t>(n));
    return true;
  }
  if (errno == ENOENT) {
    *missing = true;
    return false;
  }
  // Not a link: a record written as a file.
  return errno == EINVAL && ReadWholeFile(path, text, nullptr);
}

// Takes no flock, unlike AppendLocked; O_APPEND places the bytes at the end of the file as it is
// when written. Without `create` a missing file is an error.
bool LinuxFilesImpl::AppendOnce(const std::string& path, std::string_view bytes, bool create,
                                std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) {
    *error = ErrorText(path);
    return false;
  }
  struct stat st;
  fstat(fd, &st);
  // One write(2) for the whole message, so a kill never leaves half of it.
  ssize_t n = write(fd, bytes.data(), bytes.size());
  if (n != static_cast<ssize_t>(bytes.size())) {
    *error = n < 0 ? ErrorText(path) : path + ": short write";
    if (n > 0 && ftruncate(fd, st.st_size) != 0) {
      // Reported below as the write's failure.
    }
    close(fd);
    return false;
  }
  // fsync gives EINVAL for a file that cannot be synced, such as a pipe, and the append still
  // counts there.
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  if (close(fd) != 0) ok = false;
  if (!ok) *error = ErrorText(path);
  return ok;
}

// The flock lasts from the open to the close, so the hook and the write are one step for others
// that take it. A failing close fails the append too, but does not hide an earlier error.
bool LinuxFilesImpl::AppendLocked(const std::string& path, std::string_view bytes,
                                  std::string* error, const BeforeAppend& before, double wait,
                                  bool* busy) {
  int fd = OpenLocked(path, error, wait, busy);
  if (fd < 0) return false;
  bool ok = AppendToLocked(fd, path, bytes, error, before);
  if (close(fd) != 0 && ok) {
    *error = ErrorText(path);
    ok = false;
  }
  return ok;
}

// The tail is copied before it is cut off, so a run that dies in between leaves it in both files,
// not in neither. With 100 bytes and offset 60, the last 40 go to `target` and 60 stay.
bool LinuxFilesImpl::MoveTail(const std::string& path, int64_t offset, const std::string& target,
                              std::string* error) {
  int fd = OpenLocked(path, error);
  if (fd < 0) return false;
  std::string bytes;
  bool ok = ReadWholeFile(path, &bytes, error);
  // `target` must be another file: its flock is taken through a new descriptor while `path` is
  // still locked, and on the same file that would wait for ever.
  if (ok && offset < static_cast<int64_t>(bytes.size()))
    ok = AppendLocked(target, std::string_view(bytes).substr(static_cast<size_t>(offset)), error,
                      nullptr, -1, nullptr);
  if (ok && ftruncate(fd, offset) != 0) {
    *error = ErrorText(path);
    ok = false;
  }
  if (ok) fsync(fd);
  close(fd);
  return ok;
}

// The text goes into a temporary file first, and link then gives it the final name, which fails
// when that name is taken. Where hard links work, nobody sees an unfinished file under `path`.
bool LinuxFilesImpl::CreateExclusive(const std::string& path, std::string_view text,
                                     std::string* error) {
  // Puts an errno value into `error`, as a fixed name for the cases listed, and returns false so
  // that a failure is one return. EPERM and EACCES share a name.
  auto cannot = [&](int e) {
    switch (e) {
      case EEXIST:
        *error = "EEXIST";
        break;
      case ENOENT:
        *error = "ENOENT";
        break;
      case EACCES:
      case EPERM:
        *error = "EACCES";
        break;
      case EROFS:
        *error = "EROFS";
        break;
      default:
        *error = std::strerror(e);
    }
    return false;
  };
  std::string tmp = path + ".talvorin-" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return cannot(errno);
  bool written = WriteAll(fd, text);
  if (close(fd) != 0 || !written) {
    int e = errno;
    unlink(tmp.c_str());
    return cannot(e);
  }
  int linked = link(tmp.c_str(), path.c_str());
  // Kept before the unlink, which may change errno.
  int e = errno;
  unlink(tmp.c_str());
  if (linked == 0) return true;
  if (e == EPERM || e == EOPNOTSUPP) {
    // A file system without hard links: an exclusive create, then the text.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return cannot(errno);
    WriteAll(fd, text);
    close(fd);
    return true;
  }
  return cannot(e);
}

bool LinuxFilesImpl::CopyMode(const std::string& from, const std::string& to) {
  struct stat st;
  // The mask drops the file type that st_mode also carries: 0100644 becomes 0644.
  return stat(from.c_str(), &st) == 0 && chmod(to.c_str(), st.st_mode & 07777) == 0;
}

bool LinuxFilesImpl::RenamePath(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

// The kernel tests for `to` and renames in one step, so no file can slip in between. The fallback
// has a moment when both names lead to the file; SettleNewFile recognises a run killed there by
// SameFile.
bool LinuxFilesImpl::RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: a hard link fails as well when `to` exists.
  return link(from.c_str(), to.c_str()) == 0 && unlink(from.c_str()) == 0;
}

// A read lease is granted only while no process holds the file open for writing; it is given
// back at once. It needs the file's owner or CAP_LEASE, and a file system that has leases.
Files::Writers LinuxFilesImpl::WritersOf(const std::string& path) {
  // A read lease needs a descriptor open for reading only. O_NONBLOCK keeps the open from hanging
  // on a FIFO without a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Writers::kUnknown;
  Writers writers = Writers::kNone;
  // EAGAIN means that the file is open for writing; other refusals tell nothing about writers.
  if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
    writers = errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
  else
    fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  return writers;
}

// A file already gone counts as removed, so a clean-up can be repeated after a killed run. A
// symbolic link is removed itself, not what it leads to.
bool LinuxFilesImpl::RemovePath(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool LinuxFilesImpl::TruncatePath(const std::string& path, int64_t length) {
  return truncate(path.c_str(), length) == 0;
}

bool LinuxFilesImpl::TouchPath(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A null pointer sets both times to now; without O_TRUNC above, the contents stay.
  bool ok = futimens(fd, nullptr) == 0;
  close(fd);
  return ok;
}

bool LinuxFilesImpl::IsWritableDirectory(const std::string& path) {
  return StatPath(path).is_directory && access(path.c_str(), W_OK) == 0;
}

bool LinuxFilesImpl::IsReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

bool LinuxFilesImpl::IsExecutable(const std::string& path) {
  PathInfo info = StatPath(path);
  // Execute permission on a directory means that it may be entered, so access alone would accept
  // one.
  return info.is_file && access(path.c_str(), X_OK) == 0;
}

// Sorted because readdir promises no order. A directory that cannot be opened gives the same empty
// list as an empty one.
std::vector<std::string> LinuxFilesImpl::ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string LinuxFilesImpl::CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// Moves the whole process, so later relative paths start from there; DeliverMain returns to its
// first directory before each operand for this reason.
bool LinuxFilesImpl::EnterDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string LinuxFilesImpl::RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Owns the descriptor and with it the lock, which goes when the descriptor is closed or the
// process dies. O_CLOEXEC at the open keeps programs started by exec from holding it longer.
class PosixFlock : public HeldFlock {
 public:
  explicit PosixFlock(int fd) : fd_(fd) {}
  ~PosixFlock() override { close(fd_); }

 private:
  int fd_;
};

// Opens read-only, so a directory can be locked too, and creates nothing. Null with `missing` set
// means that the open failed, null without it that the lock was not won.
std::unique_ptr<HeldFlock> LinuxFilesImpl::TakeFlock(const std::string& path, double wait_seconds,
                                                     bool* missing) {
  if (missing) *missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = true;
    return nullptr;
  }
  double deadline = Seconds() + wait_seconds;
  // The first try comes before the deadline is looked at, so a wait of 0 still takes a free lock.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || Seconds() >= deadline) {
      close(fd);
      return nullptr;
    }
    struct timespec pause = {0, 20000000};
    nanosleep(&pause, nullptr);
  }
  return std::make_unique<PosixFlock>(fd);
}

Files& LinuxFiles() {
  static LinuxFilesImpl files;
  return files;
}

}  // namespace talvorin::glue
