// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The Linux implementation of the glue's machine.

#include "glue/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/file_names.h"
#include "text/dos_names.h"

namespace talvorin::glue {

namespace {

// Turns one stat result into the glue's own record. The seconds are widened to 64 bits before the
// multiplication, so 2 s and 5 ns give 2000000005 with no overflow on the way. A directory or file
// sets its own flag; a device or socket exists with neither set.
PathInfo InfoOf(const struct stat& st) {
  PathInfo info;
  info.exists = true;
  info.is_file = S_ISREG(st.st_mode);
  info.is_directory = S_ISDIR(st.st_mode);
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.size = st.st_size;
  info.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

// Carries on after short writes: if 4 of 10 bytes are taken, `done` becomes 4 and the next call
// asks for 6. A signal before any byte went out only repeats the call, while a return of 0 counts
// as failure, so the loop cannot spin. On false a part may already be written, and the caller has
// to undo it. Empty input succeeds without a write.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads errno, so it has to be called straight after the failing call, before a close or unlink
// can change it.
std::string ErrorText(const std::string& path) { return path + ": " + std::strerror(errno); }

// The monotonic clock keeps a lock's deadline in place when somebody sets the wall clock.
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
  // Set once, outside the loop, so that reopening a replaced file does not start the wait afresh.
  // With a negative `wait` the deadline is not used, since flock then blocks.
  const double deadline = Seconds() + wait;
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      *error = ErrorText(path);
      return -1;
    }
    // A limited wait polls: LOCK_NB fails at once with EWOULDBLOCK, and the try is repeated every
    // 20 ms up to the deadline. With `wait` 0 there is one try. EINTR goes round again in both
    // modes without a pause.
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
    // The lock belongs to the opened inode, not to the name. If the holder before us deleted or
    // replaced the file, bytes written here would go to a file no name leads to, so the device and
    // inode of the descriptor must match those now under `path`.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
}

// True when `path` ends in ".IN" in any case: a request file.
bool EndsWithIn(const std::string& path) {
  // The length test comes first because a shorter path would make the subtraction wrap round and
  // substr throw. For "REQ.in" the last three characters, from position 3, are compared.
  return path.size() >= kRequestSuffix.size() &&
         NamesEqualFolded(std::string_view(path).substr(path.size() - kRequestSuffix.size()),
                          kRequestSuffix);
}

// The caller must hold the flock on `fd`: the size read here decides whether the file counts as
// empty and is also where a failed write is cut back to, so no other writer may move the end
// meanwhile.
bool AppendToLocked(int fd, const std::string& path, std::string_view bytes, std::string* error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = ErrorText(path);
    return false;
  }
  // The progress file goes before the first byte is written. Were it removed afterwards, a run
  // stopped in between would leave new requests beside progress that belongs to an older file. A
  // missing progress file is the usual case and no error.
  if (st.st_size == 0 && EndsWithIn(path)) {
    std::string progress = path + std::string(kProgressSuffix);
    if (unlink(progress.c_str()) != 0 && errno != ENOENT) {
      *error = ErrorText(progress);
      return false;
    }
  }
  if (!WriteAll(fd, bytes)) {
    *error = ErrorText(path);
    // Back to the size from before the write, so that a full disk does not leave half a request at
    // the end.
    if (ftruncate(fd, st.st_size) != 0) {
      // The cut failed too: the error already says what went wrong first.
    }
    return false;
  }
  fsync(fd);
  return true;
}

}  // namespace

// Works on the text alone, without asking the disk: "a/b" gives "a", "/a" gives "/", and "a" gives
// ".", so the result can always be opened as a directory name. A trailing slash counts as a
// separator: "a/" gives "a".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The counterpart of DirectoryOf: "a/b" gives "b", and a path ending in a slash gives an empty
// name.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace posix {

// Declared ahead because functions above their definitions call them.
void SyncPath(const std::string& path);
double MonotonicSeconds();
void SleepSeconds(double seconds);
std::string GetEnv(const std::string& name);
bool IsExecutable(const std::string& path);

// Any failure of stat, a directory that may not be searched included, gives the default record, so
// `exists` false means "cannot be seen" and not strictly "is not there".
PathInfo StatPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return PathInfo();
  return InfoOf(st);
}

// Reads until end of file instead of trusting the file's size, which is 0 for the /proc files that
// ProcessStart and BootId read. When a read fails midway `bytes` keeps what came before, so
// callers must go by the result.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error = nullptr) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrorText(path);
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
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

bool WriteAtomic(const std::string& path, std::string_view text) {
  // Beside the target, because rename works only within one file system; the process id keeps two
  // runs from sharing a temporary file.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The text must be on the disk before the rename. Otherwise a power cut could leave the new name
  // on a file whose content never arrived.
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when the write has
  // failed.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // The rename is an entry in the directory, so it lasts through a crash only once the directory
  // is flushed too.
  SyncPath(DirectoryOf(path));
  return true;
}

bool WriteRecord(const std::string& path, std::string_view text) {
  std::string target(text);
  // symlink refuses a name that is already taken, so an existing record is left as it is and the
  // result is false. It also refuses an empty target, so an empty `text` fails here.
  if (symlink(target.c_str(), path.c_str()) == 0) {
    SyncPath(DirectoryOf(path));
    return true;
  }
  // A file system without symbolic links (EPERM, as vfat gives) takes a file.
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  struct stat st;
  // lstat and not stat: a record's link normally points at nothing, and stat would report it as
  // missing. WriteAtomic replaces whatever it finds, so the name is checked first.
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT && WriteAtomic(path, text);
}

bool ReadRecord(const std::string& path, std::string* text, bool* missing) {
  *missing = false;
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL, hence the length passed to assign. It fails with EINVAL on
  // something that is not a link, which leads to the plain file below.
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n >= 0) {
    text->assign(buffer, static_cast<size_t>(n));
    return true;
  }
  if (errno == ENOENT) {
    *missing = true;
    return false;
  }
  // Not a link: a record written as a file.
  return errno == EINVAL && ReadWholeFile(path, text);
}

bool AppendOnce(const std::string& path, std::string_view bytes, bool create, std::string* error) {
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
  // EINVAL means that this kind of file cannot be flushed, such as a pipe or some devices; the
  // bytes were taken, so it counts as success.
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  if (close(fd) != 0) ok = false;
  if (!ok) *error = ErrorText(path);
  return ok;
}

// Closing the descriptor gives up the flock, so it comes after the write, the cut and the flush. A
// close that fails turns success into failure but does not replace an earlier error text.
bool AppendLocked(const std::string& path, std::string_view bytes, std::string* error,
                  double wait = -1, bool* busy = nullptr) {
  int fd = OpenLocked(path, error, wait, busy);
  if (fd < 0) return false;
  bool ok = AppendToLocked(fd, path, bytes, error);
  if (close(fd) != 0 && ok) {
    *error = ErrorText(path);
    ok = false;
  }
  return ok;
}

// The tail is appended to `target` before `path` is cut, so a stop in between leaves the bytes in
// both files and not in neither. `target` must be another file: flock treats a second descriptor
// as a rival even within one process, and the wait for it has no limit. `offset` must lie within
// the file.
bool MoveTail(const std::string& path, int64_t offset, const std::string& target,
              std::string* error) {
  int fd = OpenLocked(path, error);
  if (fd < 0) return false;
  std::string bytes;
  // Opens and closes a descriptor of its own. That does not drop the lock on `fd`, since a flock
  // goes with the open descriptor, unlike fcntl record locks, which any close of the file would
  // release.
  bool ok = ReadWholeFile(path, &bytes, error);
  if (ok && offset < static_cast<int64_t>(bytes.size()))
    ok = AppendLocked(target, std::string_view(bytes).substr(static_cast<size_t>(offset)), error);
  if (ok && ftruncate(fd, offset) != 0) {
    *error = ErrorText(path);
    ok = false;
  }
  if (ok) fsync(fd);
  close(fd);
  return ok;
}

bool CreateExclusive(const std::string& path, std::string_view text, std::string* error) {
  // Maps an errno to the short names callers compare with; EPERM is folded into "EACCES". It
  // returns false so that a failing path can return its result directly.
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
  // close runs first, so the descriptor is released whether or not the write succeeded.
  if (close(fd) != 0 || !written) {
    int e = errno;
    unlink(tmp.c_str());
    return cannot(e);
  }
  // link makes the finished file appear under `path` in one step and fails with EEXIST when the
  // name is taken, where rename would replace what stands there.
  int linked = link(tmp.c_str(), path.c_str());
  // Kept before the unlink, which may overwrite errno.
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

// The mask drops the file type and keeps the permission, set-id and sticky bits: a mode of 0100644
// gives 0644.
bool CopyMode(const std::string& from, const std::string& to) {
  struct stat st;
  return stat(from.c_str(), &st) == 0 && chmod(to.c_str(), st.st_mode & 07777) == 0;
}

bool RenamePath(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two codes mean that the flag is not supported. Others, such as EEXIST for a taken
  // name, are the real answer and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: a hard link fails as well when `to` exists.
  return link(from.c_str(), to.c_str()) == 0 && unlink(from.c_str()) == 0;
}

bool RemovePath(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

// A length beyond the end makes the file longer, filled with zero bytes.
bool TruncatePath(const std::string& path, int64_t length) {
  return truncate(path.c_str(), length) == 0;
}

void SyncPath(const std::string& path) {
  // A directory can be opened for reading only, and that is enough for fsync. O_NONBLOCK keeps the
  // open from hanging on a pipe with no writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool TouchPath(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A null time array sets both the access and the modification time to now; the content stays, as
  // the open does not truncate.
  bool ok = futimens(fd, nullptr) == 0;
  close(fd);
  return ok;
}

bool IsWritableDirectory(const std::string& path) {
  // access alone would also accept a writable plain file, hence the directory test.
  return StatPath(path).is_directory && access(path.c_str(), W_OK) == 0;
}

bool IsReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

bool IsExecutable(const std::string& path) {
  PathInfo info = StatPath(path);
  // Directories carry execute bits as well, meaning they may be searched; without the file test
  // FindInPath could return a directory.
  return info.is_file && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir gives the names in no set order, so sorting makes runs repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  // When the directory's path cannot be had, "." still names it.
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// Changes the directory of the whole process, so relative paths used afterwards resolve from the
// new one.
bool EnterDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Owns the descriptor on which TakeLock won the flock; closing it releases the lock. It must
// therefore be the only owner.
class PosixLock : public HeldLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { close(fd_); }

 private:
  int fd_;
};

std::unique_ptr<HeldLock> TakeLock(const std::string& path, double wait_seconds, bool* missing) {
  if (missing) *missing = false;
  // Close-on-exec matters here: a program started by RunProgram would otherwise inherit the
  // descriptor and keep the lock after this object is gone.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = true;
    return nullptr;
  }
  double deadline = MonotonicSeconds() + wait_seconds;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The deadline is checked after a failed try, so a wait of 0 still makes one attempt. An error
    // other than a held lock or a signal ends the wait at once.
    if ((errno != EWOULDBLOCK && errno != EINTR) || MonotonicSeconds() >= deadline) {
      close(fd);
      return nullptr;
    }
    SleepSeconds(0.02);
  }
  return std::make_unique<PosixLock>(fd);
}

// Looks for the process's directory in /proc, which needs no right to signal the process. Zero and
// negative numbers name no single process and are refused.
bool ProcessExists(int pid) {
  return pid > 0 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

std::string ProcessStart(int pid) {
  std::string stat;
  if (pid <= 0 || !ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &stat))
    return std::string();
  // The command's name stands in parentheses and may itself hold spaces or ")", so the last ") "
  // is sought: in "12 (a) b) S 1" the fields begin at "S".
  size_t close_paren = stat.rfind(") ");
  if (close_paren == std::string::npos) return std::string();
  // The fields after the command's name: state is the first, the start time the twentieth.
  size_t at = close_paren + 2;
  // Starts on field 1 and steps over one space per round, so 19 rounds end at the twentieth field.
  // A line with too few fields gives an empty result.
  for (int field = 1; field < 20; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  size_t end = stat.find_first_of(" \n", at);
  return stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string BootId() {
  std::string id;
  if (!ReadWholeFile("/proc/sys/kernel/random/boot_id", &id)) return "unknown";
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id.empty() ? "unknown" : id;
}

std::string HostName() {
  // Zeroed, and one byte longer than gethostname is told, so a name that fills the space is still
  // terminated.
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "this host";
  return buffer;
}

[[noreturn]] void KillSelf() {
  // SIGKILL cannot be caught, so no destructor or exit handler runs: temporary files stay, while
  // the kernel closes the descriptors and so frees the flocks. The loop keeps the promise not to
  // return.
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = GetEnv("PATH");
  size_t at = 0;
  // "<=" lets the last entry be handled when it is empty: "/bin:" has size 5, and `at` reaches 5
  // after the colon. An empty entry stands for the current directory, so an empty PATH searches
  // that alone.
  while (at <= path.size()) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
    at = end + 1;
  }
  return std::string();
}

// `argv` must hold at least the program's name. `output` is added to, not cleared.
int RunProgram(const std::vector<std::string>& argv, std::string* output, bool errors_too = true) {
  std::string program = FindInPath(argv[0]);
  if (program.empty()) return 127;
  int pipe_fds[2] = {-1, -1};
  // Both ends close on exec; the child keeps only the copies that dup2 makes on 1 and 2, which do
  // not inherit that flag.
  if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) return 126;
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which outlive the spawn. The cast only suits the
  // C signature.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawn, not fork: the child shares the glue's memory until it runs the program, so
  // nothing of the glue is copied for the moment between (the hook runs talvorin each time).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (errors_too)
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    // Without a collector, standard output joins standard error, so nothing mixes into this
    // program's own standard output.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (output) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    return spawned == ENOENT ? 127 : 126;
  }
  if (output) {
    // While this process held the writing end, read would never report the end of the output.
    close(pipe_fds[1]);
    char buffer[4096];
    // The pipe is emptied before waitpid: a child that fills it blocks until somebody reads, and
    // waiting first would stop both.
    for (;;) {
      ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output->append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  // The shell's convention: a child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// An unset variable and one set to nothing look the same here; HasEnv tells them apart.
std::string GetEnv(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

double MonotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The text takes 19 characters and its NUL, well within the buffer.
std::string LocalTimeText() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

// Splits the time into whole seconds and nanoseconds: 1.5 becomes 1 and 500000000. When a signal
// interrupts, nanosleep stores the rest in `ts`, so the loop sleeps only what is left. A negative
// time is refused by nanosleep and returns at once.
void SleepSeconds(double seconds) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace posix

namespace {

// Forwards each operation to the machine's own calls above.
class Linux : public System {
 public:
  PathInfo StatPath(const std::string& path) override { return posix::StatPath(path); }
  bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) override {
    return posix::ReadWholeFile(path, bytes, error);
  }
  bool WriteAtomic(const std::string& path, std::string_view text) override {
    return posix::WriteAtomic(path, text);
  }
  bool WriteRecord(const std::string& path, std::string_view text) override {
    return posix::WriteRecord(path, text);
  }
  bool ReadRecord(const std::string& path, std::string* text, bool* missing) override {
    return posix::ReadRecord(path, text, missing);
  }
  bool AppendOnce(const std::string& path, std::string_view bytes, bool create,
                  std::string* error) override {
    return posix::AppendOnce(path, bytes, create, error);
  }
  bool AppendLocked(const std::string& path, std::string_view bytes, std::string* error) override {
    // Leaves the wait at its default of -1, so this call blocks until the lock is free.
    return posix::AppendLocked(path, bytes, error);
  }
  bool AppendLockedWithin(const std::string& path, std::string_view bytes, double wait,
                          std::string* error, bool* busy) override {
    return posix::AppendLocked(path, bytes, error, wait, busy);
  }
  bool MoveTail(const std::string& path, int64_t offset, const std::string& target,
                std::string* error) override {
    return posix::MoveTail(path, offset, target, error);
  }
  bool CreateExclusive(const std::string& path, std::string_view text,
                       std::string* error) override {
    return posix::CreateExclusive(path, text, error);
  }
  bool CopyMode(const std::string& from, const std::string& to) override {
    return posix::CopyMode(from, to);
  }
  bool RenamePath(const std::string& from, const std::string& to) override {
    return posix::RenamePath(from, to);
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return posix::RenameNoReplace(from, to);
  }
  bool RemovePath(const std::string& path) override { return posix::RemovePath(path); }
  bool TruncatePath(const std::string& path, int64_t length) override {
    return posix::TruncatePath(path, length);
  }
  void SyncPath(const std::string& path) override { posix::SyncPath(path); }
  bool TouchPath(const std::string& path) override { return posix::TouchPath(path); }
  bool IsWritableDirectory(const std::string& path) override {
    return posix::IsWritableDirectory(path);
  }
  bool IsReadable(const std::string& path) override { return posix::IsReadable(path); }
  bool IsExecutable(const std::string& path) override { return posix::IsExecutable(path); }
  std::vector<std::string> ListDirectory(const std::string& path) override {
    return posix::ListDirectory(path);
  }
  std::string CurrentDirectory() override { return posix::CurrentDirectory(); }
  bool EnterDirectory(const std::string& path) override { return posix::EnterDirectory(path); }
  std::string RealPath(const std::string& path) override { return posix::RealPath(path); }
  std::string ProgramPath() override { return posix::RealPath("/proc/self/exe"); }
  std::unique_ptr<HeldLock> TakeLock(const std::string& path, double wait_seconds,
                                     bool* missing) override {
    return posix::TakeLock(path, wait_seconds, missing);
  }
  int OwnProcessId() override { return getpid(); }
  bool ProcessExists(int pid) override { return posix::ProcessExists(pid); }
  std::string ProcessStart(int pid) override { return posix::ProcessStart(pid); }
  std::string BootId() override { return posix::BootId(); }
  std::string HostName() override { return posix::HostName(); }
  [[noreturn]] void KillSelf() override { posix::KillSelf(); }
  int RunProgram(const std::vector<std::string>& argv, std::string* output,
                 bool errors_too) override {
    return posix::RunProgram(argv, output, errors_too);
  }
  std::string FindInPath(const std::string& name) override { return posix::FindInPath(name); }
  std::string GetEnv(const std::string& name) override { return posix::GetEnv(name); }
  bool HasEnv(const std::string& name) override { return getenv(name.c_str()) != nullptr; }
  void SetEnv(const std::string& name, const std::string& value) override {
    // The 1 replaces an existing value. Programs started later by RunProgram see it, as they are
    // given this process's environment.
    setenv(name.c_str(), value.c_str(), 1);
  }
  int64_t NowSeconds() override { return static_cast<int64_t>(time(nullptr)); }
  double MonotonicSeconds() override { return posix::MonotonicSeconds(); }
  std::string LocalTimeText() override { return posix::LocalTimeText(); }
  void SleepSeconds(double seconds) override { posix::SleepSeconds(seconds); }
  void WriteError(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

}  // namespace

// One object for the whole program, made at the first call.
System& LinuxSystem() {
  static Linux machine;
  return machine;
}

// Device and inode together, such as "5:77", because inode numbers repeat from one file system to
// the next.
std::string System::Identity(const std::string& path) {
  PathInfo info = StatPath(path);
  if (!info.exists) return std::string();
  return std::to_string(info.device) + ":" + std::to_string(info.inode);
}

bool System::SameFile(const std::string& a, const std::string& b) {
  PathInfo x = StatPath(a), y = StatPath(b);
  // Both must exist: two missing paths each give device 0 and inode 0 and would otherwise pass as
  // the same file.
  return x.exists && y.exists && x.device == y.device && x.inode == y.inode;
}

// The source is read in full before the target is touched, so a failed read leaves `to` unchanged.
// Only the content is copied; permissions need CopyMode.
bool System::CopyAtomic(const std::string& from, const std::string& to) {
  std::string bytes;
  return ReadWholeFile(from, &bytes) && WriteAtomic(to, bytes);
}

// An empty file and an unreadable one are not told apart; a caller that needs the difference uses
// ReadWholeFile.
std::string System::ReadText(const std::string& path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

}  // namespace talvorin::glue
