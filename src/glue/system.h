// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The machine as the BBS glue sees it: files by path (the server directory, the BBS's import
// and export files), locks on directories and files, lock files of the BBS, processes and the
// clock. Only system.cc speaks to the operating system; the glue's logic calls these.

#ifndef TALVORIN_GLUE_SYSTEM_H_
#define TALVORIN_GLUE_SYSTEM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvorin::glue {

// What stands under a path (symbolic links followed).
struct PathInfo {
  bool exists = false;
  bool is_file = false;
  bool is_directory = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
};
PathInfo StatPath(const std::string& path);
// "DEVICE:INODE", telling a file from a new one made under the same name; empty when missing.
std::string Identity(const std::string& path);
bool SameFile(const std::string& a, const std::string& b);

// All of a file into `bytes`; false (with `error` set when given) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error = nullptr);
// Writes `text` to `path` so that it holds either its old content or all of `text`: a
// temporary file PATH.tmp.PID, flushed, renamed over it, and the directory flushed.
bool WriteAtomic(const std::string& path, std::string_view text);
// Appends `bytes` in one write(2) to `path`, which must exist unless `create`; the file is
// flushed. A write that fails part way is cut back. False with `error` set on failure.
bool AppendOnce(const std::string& path, std::string_view bytes, bool create, std::string* error);
// Appends `bytes` to `path` (created when missing) under an exclusive flock(2) on it, taken
// again when the name came to hold another file meanwhile (talvorin deletes its request file
// under that lock). A request file NAME.IN found empty loses a progress file beside it, which
// can only name a file deleted since. Cut back on failure; flushed. False with `error` set.
bool AppendLocked(const std::string& path, std::string_view bytes, std::string* error);
// Under `path`'s flock: its bytes from `offset` on appended to `target` (as AppendLocked), then
// `path` cut back to `offset`.
bool MoveTail(const std::string& path, int64_t offset, const std::string& target,
              std::string* error);
// Copies `from` to `to` so that `to` holds its old content or all of `from`.
bool CopyAtomic(const std::string& from, const std::string& to);
// Creates `path` exclusively, holding `text` from its first moment on (written to
// PATH.talvorin-PID, then linked), so a kill never leaves it empty. On failure false, with
// `error` one of "EEXIST", "ENOENT", "EACCES", "EROFS" or the system's text.
bool CreateExclusive(const std::string& path, std::string_view text, std::string* error);
// The permission bits of `from` given to `to`; false on failure.
bool CopyMode(const std::string& from, const std::string& to);

bool RenamePath(const std::string& from, const std::string& to);
bool RemovePath(const std::string& path);  // true also when it was missing
bool TruncatePath(const std::string& path, int64_t length);
// Flushes a file or directory to the disk; failures are passed over.
void SyncPath(const std::string& path);
bool TouchPath(const std::string& path);  // creates it, or sets its times to now
bool IsWritableDirectory(const std::string& path);
bool IsReadable(const std::string& path);
bool IsExecutable(const std::string& path);
// The names in a directory ("." and ".." aside), in byte order; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

// The current directory, and entering one (symbolic links resolved).
std::string CurrentDirectory();
bool EnterDirectory(const std::string& path);
std::string DirectoryOf(const std::string& path);  // "." for a bare name
std::string BaseName(const std::string& path);
std::string RealPath(const std::string& path);  // empty when it cannot be resolved
std::string ProgramPath();                      // this program's own file

// An exclusive flock(2) on an open descriptor of a directory (or file), held until Release or
// the end of the process, so a killed run frees it and leaves nothing behind.
class HeldLock {
 public:
  HeldLock() = default;
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Waits at most `wait_seconds` for the lock. False when it cannot be opened or is still held;
  // `missing` tells the first.
  bool Take(const std::string& path, double wait_seconds, bool* missing = nullptr);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Processes.
int OwnProcessId();
bool ProcessExists(int pid);
// The start time of a process (clock ticks after boot), empty when there is none: with the
// boot id it tells a process from a later one that got the same number.
std::string ProcessStart(int pid);
std::string BootId();
std::string HostName();
[[noreturn]] void KillSelf();  // SIGKILL, as a reboot or the OOM killer would end the run
// Runs `argv` (argv[0] a path, or a name looked up in PATH) with standard input from /dev/null,
// its standard output (and its standard error, with `errors_too`; else that goes nowhere) to
// `output` (collected) when given, else both to this program's standard error. Returns its
// exit status, 128 + the signal when a signal ended it, 127 when it cannot be found, 126 when
// it cannot be run.
int RunProgram(const std::vector<std::string>& argv, std::string* output, bool errors_too = true);
// A program's path found in PATH, or empty.
std::string FindInPath(const std::string& name);

// Environment.
std::string GetEnv(const std::string& name);  // empty when unset
bool HasEnv(const std::string& name);
void SetEnv(const std::string& name, const std::string& value);

// Clock.
int64_t NowSeconds();
double MonotonicSeconds();
std::string LocalTimeText();  // "YYYY-MM-DD HH:MM:SS"
void SleepSeconds(double seconds);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_SYSTEM_H_
