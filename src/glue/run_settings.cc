// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The settings of one glue run.

#include "glue/run_settings.h"

#include <string>

#include "glue/glue_text.h"
#include "glue/system_clock.h"

namespace talvorin::glue {

namespace {

// Ties setting names to fields of RunSettings in one table of member pointers. Reading the
// environment and looking up a key both walk that table, so a name reaches the same field either
// way.
struct Key {
  const char* name;
  Setting RunSettings::*field;
};

// The names all differ, so the order of the rows decides nothing.
constexpr Key kKeys[] = {
    {"TALVORIN_DIR", &RunSettings::dir},
    {"TALVORIN_SERVER", &RunSettings::server},
    {"TALVORIN_IMPORT", &RunSettings::import},
    {"TALVORIN_IMPORT_LOCK", &RunSettings::import_lock},
    {"TALVORIN_IMPORT_MODE", &RunSettings::import_mode},
    {"TALVORIN_EXPORT", &RunSettings::export_file},
    {"TALVORIN_EXPORT_LOCK", &RunSettings::export_lock},
    {"TALVORIN_SYSOP", &RunSettings::sysop},
    {"TALVORIN_GLUE_LOG", &RunSettings::glue_log},
    {"TALVORIN_GLUE_WAIT", &RunSettings::glue_wait},
    {"TALVORIN_LOCK_WAIT", &RunSettings::lock_wait},
    {"TALVORIN", &RunSettings::talvorin},
};

}  // namespace

RunSettings SettingsFromEnvironment(ClockAndEnvironment& environment) {
  RunSettings settings;
  // A field whose variable is not set keeps its default Setting, source included.
  for (const Key& key : kKeys) {
    if (environment.HasEnv(key.name))
      settings.*key.field = {environment.GetEnv(key.name), "the environment"};
  }
  return settings;
}

// The pointer leads into the caller's `settings` and is good only while that object lives; names
// match exactly, case included.
Setting* SettingFor(RunSettings& settings, std::string_view key) {
  for (const Key& known : kKeys)
    if (key == known.name) return &(settings.*known.field);
  return nullptr;
}

double SecondsOf(const Setting& setting, double fallback) {
  // "30" gives 30.0; "1.5" and "-3" are not all digits and give `fallback`.
  return AllDigits(setting.value) ? static_cast<double>(ToNumber(setting.value)) : fallback;
}

}  // namespace talvorin::glue
