// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The state of one run of a glue program, a plain record that each step of it is handed: the
// machine, the BBS, the settings read as it started, and what it holds (the server directory's
// lock, the import file and its locks). Beside it, what every step uses: the log, and the
// short budget of a server hook's waits.

#ifndef TALVORIN_GLUE_GLUE_RUN_H_
#define TALVORIN_GLUE_GLUE_RUN_H_

#include <memory>
#include <string>
#include <utility>

#include "glue/bbs.h"
#include "glue/run_settings.h"
#include "glue/system.h"

namespace talvorin::glue {

// How replies go into the import file: appended in one write (for a BBS that honours its lock
// file), or as a new import file, made only where none stands, each reply with a bulletin
// identifier of its own (for a BBS that may read it at any time and deletes it by name).
enum class ImportMode { kAppend, kRename };

// The import file while a run delivers to it: glue runs of every server take turns on a flock
// of its directory, then take the BBS's lock file against the BBS itself.
struct ImportHold {
  std::string file;       // the import file, as the BBS names it
  std::string lock_file;  // the BBS's lock file this run holds; empty when none
  std::unique_ptr<HeldFlock> directory_flock;
};

struct GlueRun {
  GlueRun(const System& system, std::string program_name)
      : files(system.files),
        processes(system.processes),
        environment(system.environment),
        program(std::move(program_name)) {}

  Files& files;
  Processes& processes;
  ClockAndEnvironment& environment;
  std::string program;  // "talvorin-serve", as its log lines begin
  RunSettings settings;
  std::unique_ptr<Bbs> bbs;
  // A test build's step at which the run dies (crash_points.h); empty in the shipped programs.
  std::string crash_step;
  // A server hook: the BBS waits for it, so its waits for locks share one short budget.
  bool hook = false;
  double hook_deadline = 0;
  // The server directory: entered (else the requests are kept beside the BBS's file), its
  // path, and the flock that makes glue runs on it take turns.
  bool server_dir_ok = true;
  std::string server_path;
  std::unique_ptr<HeldFlock> server_flock;
  ImportHold import;
};

// Starts a run made of a machine and a program's name: its crash step chosen, its BBS made and
// its settings read, the environment first, then the settings file (a file that cannot be read
// is logged and sets nothing; its lines that set nothing the glue knows are logged). What the
// file sets goes into the environment too, for talvorin.
void StartGlueRun(GlueRun& run);

// A line "PROGRAM: TEXT" to standard error, and with the time before it to the glue log.
void Log(GlueRun& run, const std::string& text);

// Makes the run a server hook, its budget for waits starting now (once).
void SetHook(GlueRun& run);
// What is left of a server hook's budget, in seconds.
double HookWait(GlueRun& run);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_GLUE_RUN_H_
