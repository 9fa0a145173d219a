// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The start of a glue run, its log, and a server hook's budget for waits.

#include "glue/glue_run.h"

#include "glue/crash_points.h"

namespace talvorin::glue {

namespace {

// How long a server hook waits in all for locks that other glue runs hold.
constexpr double kHookWait = 0.5;

// The settings file's lines fill in what the environment leaves unset; the first line that
// sets a key wins. They go into the environment too, where talvorin finds its own.
void ReadSettingsFile(GlueRun& run) {
  const std::string conf = SettingsFileName(run.environment.GetEnv("TALVORIN_GLUE_CONF"));
  if (!run.files.Exists(conf)) return;
  std::string bytes;
  if (!run.files.IsReadable(conf) || !run.files.ReadWholeFile(conf, &bytes)) {
    Log(run, "cannot read the settings file " + conf);
    return;
  }
  for (const SettingsLine& line : ParseSettings(bytes)) {
    if (!line.setting) {
      Log(run, conf + ": not a setting of the glue: " + line.text);
      continue;
    }
    if (run.environment.HasEnv(line.key)) continue;
    run.environment.SetEnv(line.key, line.value);
    if (Setting* setting = SettingFor(run.settings, line.key)) *setting = {line.value, conf};
  }
}

}  // namespace

void StartGlueRun(GlueRun& run) {
  run.bbs = MakeFbbBbs(run.files, run.processes, run.settings);
  ChooseCrashStep(run);
  run.settings = SettingsFromEnvironment(run.environment);
  ReadSettingsFile(run);
}

void Log(GlueRun& run, const std::string& text) {
  std::string line = run.program + ": " + text;
  if (!run.settings.glue_log.value.empty()) {
    std::string error;
    run.files.AppendOnce(run.settings.glue_log.value,
                         run.environment.LocalTimeText() + " " + line + "\n", true, &error);
  }
  run.environment.WriteError(line);
}

void SetHook(GlueRun& run) {
  if (!run.hook) run.hook_deadline = run.environment.MonotonicSeconds() + kHookWait;
  run.hook = true;
}

double HookWait(GlueRun& run) {
  double left = run.hook_deadline - run.environment.MonotonicSeconds();
  return left > 0 ? left : 0;
}

}  // namespace talvorin::glue
