// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/glue_settings.h"

#include <optional>
#include <string>

#include "platform/platform.h"

namespace talvorin {

glue::Settings ReadGlueSettings(Platform& platform) {
  return glue::Settings(glue::SettingsFileName(platform.GetEnvironment("TALVORIN_GLUE_CONF")));
}

glue::Setting GlueSettingOf(Platform& platform, const glue::Settings& settings,
                            std::string_view key) {
  std::string value = platform.GetEnvironment(std::string(key));
  // The checker's platform passes the file's settings on as the glue does: a value that is the
  // file's is told as the file's.
  const glue::Setting from_file = settings.Get(key, std::nullopt);
  if (!value.empty() && value == from_file.value) return from_file;
  return settings.Get(key, value.empty() ? std::nullopt : std::optional<std::string>(value));
}

}  // namespace talvorin
