// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/glue_settings.h"

#include <fstream>

#include "platform/platform.h"

namespace talvorin {

namespace {

constexpr size_t kLargestSettingsFile = 1024 * 1024;

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

}  // namespace

std::string GlueSettingsFile(Platform& platform) {
  const std::string named = platform.GetEnvironment("TALVORIN_GLUE_CONF");
  return named.empty() ? "/etc/talvorin/glue.conf" : named;
}

bool SettingInText(std::string_view text, std::string_view key, std::string* value) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    if (TrimBlanks(line.substr(0, equals)) != key) continue;
    std::string_view found = TrimBlanks(line.substr(equals + 1));
    if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') &&
        found.back() == found.front()) {
      found = found.substr(1, found.size() - 2);
    }
    *value = found;
    return true;
  }
  return false;
}

GlueSetting ReadGlueSetting(Platform& platform, std::string_view key) {
  GlueSetting setting;
  setting.value = platform.GetEnvironment(std::string(key));
  if (!setting.value.empty()) {
    setting.source = "the environment";
    return setting;
  }
  const std::string file = GlueSettingsFile(platform);
  std::ifstream in(file, std::ios::binary);
  std::string text;
  text.resize(kLargestSettingsFile);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (SettingInText(text, key, &setting.value) && !setting.value.empty()) setting.source = file;
  return setting;
}

}  // namespace talvorin
