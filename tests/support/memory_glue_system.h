// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's machine in memory, for its logic tests: files and directories by path, locks
// another process holds, live processes, the environment, a clock that moves only when the
// glue waits, and a talvorin that the test supplies. Any operation can be made to fail, or to
// end the run there as SIGKILL would (the run unwinds with Killed; locks held in memory go).

#ifndef TALVORIN_TESTS_SUPPORT_MEMORY_GLUE_SYSTEM_H_
#define TALVORIN_TESTS_SUPPORT_MEMORY_GLUE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "glue/system.h"

namespace talvorin::glue {

// Thrown where the run is killed.
struct Killed {};

class MemoryGlueSystem : public Files, public Processes, public ClockAndEnvironment {
 public:
  struct Node {
    bool directory = false;
    bool read_only = false;  // a directory that takes no change
    std::string bytes;
    uint64_t inode = 0;
    int64_t modified_ns = 0;
  };
  using Program =
      std::function<int(MemoryGlueSystem&, const std::vector<std::string>&, std::string*)>;

  MemoryGlueSystem();
  // The whole machine, as a program's main hands it to a run.
  operator System() { return {*this, *this, *this}; }

  // Set-up and inspection, outside the counted operations.
  void MakeDirectory(const std::string& path);
  void Put(const std::string& path, const std::string& bytes);
  std::string Get(const std::string& path) const;  // empty when missing
  bool Has(const std::string& path) const;
  void Erase(const std::string& path);
  // The names in a directory, as one string with a blank after each.
  std::string Names(const std::string& path) const;

  std::map<std::string, Node> nodes;  // by absolute path
  std::string cwd = "/";
  std::map<std::string, std::string> env;
  std::set<std::string> held;     // paths whose flock another process holds
  std::set<std::string> writing;  // paths another process holds open for writing
  bool leases = true;             // whether WritersOf can tell (else kUnknown)
  int pid = 100;                  // the run's process; give each run its own
  std::set<int> live;             // other live processes (start time "5000")
  int64_t now = 1800000000;
  double monotonic = 0;
  Program program;                  // what runs for RunProgram
  std::vector<std::string> errors;  // lines written to standard error
  int operations = 0;               // operations counted so far
  int fail_at = 0;                  // the operation that fails (0: none)
  int kill_at = 0;                  // the operation at which the run is killed (0: none)

  // System.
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
  void SyncPath(const std::string& path) override;
  bool TouchPath(const std::string& path) override;
  bool IsWritableDirectory(const std::string& path) override;
  bool IsReadable(const std::string& path) override;
  bool IsExecutable(const std::string& path) override;
  std::vector<std::string> ListDirectory(const std::string& path) override;
  std::string CurrentDirectory() override { return cwd; }
  bool EnterDirectory(const std::string& path) override;
  std::string RealPath(const std::string& path) override;
  std::string ProgramPath() override { return "/usr/libexec/talvorin/talvorin-serve"; }
  std::unique_ptr<HeldFlock> TakeFlock(const std::string& path, double wait_seconds,
                                       bool* missing) override;
  int OwnProcessId() override { return pid; }
  bool ProcessExists(int other) override { return other == pid || live.count(other) > 0; }
  std::string ProcessStart(int pid) override { return ProcessExists(pid) ? "5000" : ""; }
  std::string BootId() override { return "boot-1"; }
  std::string HostName() override { return "testhost"; }
  [[noreturn]] void KillSelf() override { throw Killed(); }
  int RunProgram(const std::vector<std::string>& argv, std::string* output,
                 bool errors_too) override;
  std::string FindInPath(const std::string& name) override;
  std::string GetEnv(const std::string& name) override;
  bool HasEnv(const std::string& name) override { return env.count(name) > 0; }
  void SetEnv(const std::string& name, const std::string& value) override { env[name] = value; }
  int64_t NowSeconds() override { return now; }
  double MonotonicSeconds() override { return monotonic; }
  std::string LocalTimeText() override { return "2026-12-22 10:11:12"; }
  void SleepSeconds(double seconds) override { monotonic += seconds; }
  void WriteError(const std::string& line) override { errors.push_back(line); }

  std::string Absolute(const std::string& path) const;

 private:
  // Counts an operation: false when it is the one that fails; throws Killed at the kill.
  bool Step();
  bool CanChange(const std::string& absolute) const;  // its directory exists and takes changes
  Node& Make(const std::string& absolute);
  uint64_t next_inode_ = 10;
};

}  // namespace talvorin::glue

#endif  // TALVORIN_TESTS_SUPPORT_MEMORY_GLUE_SYSTEM_H_
