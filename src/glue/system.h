// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The machine as the BBS glue sees it, one seam per resource: files and their locks
// (system_files.h), processes (system_processes.h), the clock and the environment
// (system_clock.h). The programs use the Linux machine; the glue's logic tests use one in
// memory, which can fail any operation and kill the run at any of them.

#ifndef TALVORIN_GLUE_SYSTEM_H_
#define TALVORIN_GLUE_SYSTEM_H_

#include "glue/system_clock.h"
#include "glue/system_files.h"
#include "glue/system_processes.h"

namespace talvorin::glue {

// A whole machine, as a program's main hands it to a run.
struct System {
  Files& files;
  Processes& processes;
  ClockAndEnvironment& environment;
};

// The Linux machine: each seam's Linux implementation.
Files& LinuxFiles();
Processes& LinuxProcesses();
ClockAndEnvironment& LinuxClockAndEnvironment();
System LinuxSystem();

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_SYSTEM_H_
