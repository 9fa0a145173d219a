// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The settings one glue run goes by, read once as it starts: from its environment, then the
// settings file (glue/settings.h) for what the environment leaves unset, then its command
// line. Each keeps where it came from.

#ifndef TALVORIN_GLUE_RUN_SETTINGS_H_
#define TALVORIN_GLUE_RUN_SETTINGS_H_

#include <string_view>

#include "glue/settings.h"

namespace talvorin::glue {

class ClockAndEnvironment;

// Where a command-line option's value came from, as Setting::source.
inline constexpr char kFromCommandLine[] = "the command line";

struct RunSettings {
  Setting dir;          // TALVORIN_DIR: the server directory, or one directory per server
  Setting server;       // TALVORIN_SERVER: the server name where nothing else gives it
  Setting import;       // TALVORIN_IMPORT: the BBS's import file
  Setting import_lock;  // TALVORIN_IMPORT_LOCK: its lock file ("none": no lock file)
  Setting import_mode;  // TALVORIN_IMPORT_MODE: "rename" for talvorin-deliver to rename
  Setting export_file;  // TALVORIN_EXPORT: the BBS's export file (%n, %N: the server name)
  Setting export_lock;  // TALVORIN_EXPORT_LOCK: its lock file
  Setting sysop;        // TALVORIN_SYSOP: the sysop's call
  Setting glue_log;     // TALVORIN_GLUE_LOG: the glue's log file
  Setting glue_wait;    // TALVORIN_GLUE_WAIT: seconds to wait for another glue run
  Setting lock_wait;    // TALVORIN_LOCK_WAIT: seconds to wait for the BBS's lock files
  Setting talvorin;     // TALVORIN: the talvorin program
};

// The settings as the environment alone sets them.
RunSettings SettingsFromEnvironment(ClockAndEnvironment& environment);

// The field of `settings` that `key` sets; null for a key the glue passes on to talvorin only.
Setting* SettingFor(RunSettings& settings, std::string_view key);

// A number of seconds: the setting's value when it is all digits, else `fallback`.
double SecondsOf(const Setting& setting, double fallback);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_RUN_SETTINGS_H_
