// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The Linux implementation of the glue's processes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "glue/system.h"
#include "platform/posix_io.h"

namespace talvorin::glue {

namespace {

// Answers the glue's questions about processes from /proc and libc, and runs other programs for
// it. A process id can be given out again, so ProcessStart and BootId supply what tells one
// process from a later one with the same number. RunProgram finds its program through FindInPath,
// spawns it, drains its output and only then reaps it. The class keeps no state, and callers share
// the one instance that LinuxProcesses returns.
class LinuxProcessesImpl : public Processes {
 public:
  int OwnProcessId() override { return getpid(); }
  bool ProcessExists(int pid) override;
  std::string ProcessStart(int pid) override;
  std::string BootId() override;
  std::string HostName() override;
  std::string ProgramPath() override { return LinuxFiles().RealPath("/proc/self/exe"); }
  [[noreturn]] void KillSelf() override;
  int RunProgram(const std::vector<std::string>& argv, std::string* output,
                 bool errors_too) override;
  std::string FindInPath(const std::string& name) override;
};

bool LinuxProcessesImpl::ProcessExists(int pid) {
  return pid > 0 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// The start time stays as text in the kernel's own units, fit for comparing only. Empty means the
// process is gone or its line could not be parsed.
std::string LinuxProcessesImpl::ProcessStart(int pid) {
  std::string stat;
  if (pid <= 0 || !LinuxFiles().ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &stat))
    return std::string();
  // The command's name may itself hold spaces and parentheses, so the last ") " ends it: in "7 (a)
  // b) S 1" that is the one before S.
  size_t close_paren = stat.rfind(") ");
  if (close_paren == std::string::npos) return std::string();
  // The fields after the command's name: state is the first, the start time the twentieth.
  size_t at = close_paren + 2;
  // Nineteen steps, each past one space, lead from field 1 to field 20.
  for (int field = 1; field < 20; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  size_t end = stat.find_first_of(" \n", at);
  return stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string LinuxProcessesImpl::BootId() {
  std::string id;
  if (!LinuxFiles().ReadWholeFile("/proc/sys/kernel/random/boot_id", &id)) return "unknown";
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  // Never empty, since the lock file's words are told apart by their position.
  return id.empty() ? "unknown" : id;
}

std::string LinuxProcessesImpl::HostName() {
  char buffer[256] = {};
  // The byte held back keeps the buffer terminated even when a long name is cut.
  if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "this host";
  return buffer;
}

void LinuxProcessesImpl::KillSelf() {
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

std::string LinuxProcessesImpl::FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* search = getenv("PATH");
  std::string path = search ? search : "";
  size_t at = 0;
  // With "<=" an empty last entry still gets its turn: for "/bin:" at becomes 5, the size, and the
  // current directory is tried. An unset PATH likewise gives one such entry.
  while (at <= path.size()) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    if (dir.empty()) dir.push_back('.');
    std::string candidate = dir + "/" + name;
    if (LinuxFiles().IsExecutable(candidate)) return candidate;
    at = end + 1;
  }
  return std::string();
}

// Needs at least one element in argv. Gives 127 for a program not found, 126 for one that cannot
// be run or waited for, 128 plus the signal for one that was killed (SIGKILL, 9, gives 137), else
// its exit status.
int LinuxProcessesImpl::RunProgram(const std::vector<std::string>& argv, std::string* output,
                                   bool errors_too) {
  std::string program = FindInPath(argv[0]);
  if (program.empty()) return 127;
  int pipe_fds[2] = {-1, -1};
  if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) return 126;
  std::vector<char*> args;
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
    // Without a capture, the child's standard output joins the glue's standard error.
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
    // The read below ends only once every write end is closed, this one included. Reading comes
    // before waiting because a child facing a full pipe would never exit.
    close(pipe_fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ReadRetrying(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      output->append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

Processes& LinuxProcesses() {
  static LinuxProcessesImpl processes;
  return processes;
}

}  // namespace talvorin::glue
