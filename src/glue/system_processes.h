// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's seam to processes: its own, others' (to tell a live lock holder from a dead one)
// and the programs it runs (talvorin, the BBS's configuration reader).

#ifndef TALVORIN_GLUE_SYSTEM_PROCESSES_H_
#define TALVORIN_GLUE_SYSTEM_PROCESSES_H_

#include <string>
#include <vector>

namespace talvorin::glue {

class Processes {
 public:
  virtual ~Processes() = default;

  virtual int OwnProcessId() = 0;
  virtual bool ProcessExists(int pid) = 0;
  // The start time of a process (clock ticks after boot), empty when there is none: with the
  // boot id it tells a process from a later one that got the same number.
  virtual std::string ProcessStart(int pid) = 0;
  virtual std::string BootId() = 0;
  virtual std::string HostName() = 0;
  virtual std::string ProgramPath() = 0;  // this program's own file
  // SIGKILL, as a reboot or the OOM killer would end the run.
  [[noreturn]] virtual void KillSelf() = 0;
  // Runs `argv` (argv[0] a path, or a name looked up in PATH) with standard input from
  // /dev/null, its standard output (and its standard error, with `errors_too`; else that goes
  // nowhere) to `output` (collected) when given, else both to this program's standard error.
  // Returns its exit status, 128 + the signal when a signal ended it, 127 when it cannot be
  // found, 126 when it cannot be run.
  virtual int RunProgram(const std::vector<std::string>& argv, std::string* output,
                         bool errors_too = true) = 0;
  // A program's path found in PATH (a name with "/" as it is), or empty.
  virtual std::string FindInPath(const std::string& name) = 0;
};

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_SYSTEM_PROCESSES_H_
