// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The test build's crash points: TALVORIN_GLUE_CRASH_AT=STEP names the step for every run;
// TALVORIN_GLUE_CRASH_PLAN=FILE gives one line per run, taken from the top of FILE as the run
// starts ("none" for a run that goes through), for a BBS that starts the glue itself. Both are
// read from the environment the program started with, never from the settings file.

#include <string>

#include "glue/crash_points.h"
#include "glue/glue_run.h"

namespace talvorin::glue {

void ChooseCrashStep(GlueRun& run) {
  run.crash_step = run.environment.GetEnv("TALVORIN_GLUE_CRASH_AT");
  std::string plan = run.environment.GetEnv("TALVORIN_GLUE_CRASH_PLAN");
  std::string bytes;
  if (plan.empty() || !run.files.ReadWholeFile(plan, &bytes) || bytes.empty()) return;
  size_t end = bytes.find('\n');
  run.crash_step = bytes.substr(0, end);
  run.files.WriteAtomic(plan, end == std::string::npos ? std::string() : bytes.substr(end + 1));
}

bool CrashesAt(const GlueRun& run, std::string_view step) { return run.crash_step == step; }

void CrashPoint(GlueRun& run, std::string_view step) {
  if (CrashesAt(run, step)) run.processes.KillSelf();
}

}  // namespace talvorin::glue
