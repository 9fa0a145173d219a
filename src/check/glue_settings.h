// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The settings that the BBS glue gives the runs it starts: its environment, and where that
// leaves a setting unset, the glue's settings file of KEY=VALUE lines, read as the glue reads
// it. A run started by the glue gets the value from whichever gave it.

#ifndef TALVORIN_CHECK_GLUE_SETTINGS_H_
#define TALVORIN_CHECK_GLUE_SETTINGS_H_

#include <string>
#include <string_view>

namespace talvorin {

class Platform;

// The glue's settings file: TALVORIN_GLUE_CONF, else /etc/talvorin/glue.conf.
std::string GlueSettingsFile(Platform& platform);

struct GlueSetting {
  std::string value;
  std::string source;  // "the environment", the settings file's path, or empty when unset

  // " (from the environment)", " (from /etc/talvorin/glue.conf)", or empty when unset.
  std::string From() const { return source.empty() ? "" : " (from " + source + ")"; }
};

// A setting as a run started by the glue gets it.
GlueSetting ReadGlueSetting(Platform& platform, std::string_view key);

// The value of `key` in a settings file's text: the first line that sets it, blanks around key
// and value dropped, one pair of quotes around the value taken off; false when none sets it.
bool SettingInText(std::string_view text, std::string_view key, std::string* value);

}  // namespace talvorin

#endif  // TALVORIN_CHECK_GLUE_SETTINGS_H_
