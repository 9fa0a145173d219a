// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "glue/settings.h"

#include <fstream>
#include <utility>

#include "text/text.h"

namespace talvorin::glue {

namespace {

// More than any settings file holds; a larger file is read this far.
constexpr size_t kLargestSettingsFile = 1024 * 1024;

}  // namespace

std::string SettingsFileName(const std::string& named) {
  return named.empty() ? std::string(kDefaultSettingsFile) : named;
}

bool IsGlueSetting(std::string_view key) {
  // The prefix is 9 characters long, so the size test must come before key[9] is read: "TALVORIN_"
  // alone fails it, "TALVORIN_X" passes.
  return key == "TALVORIN" || key == "FBBCONF" || key == "SAMAPI" ||
         (key.starts_with("TALVORIN_") && key.size() > 9 && key[9] >= 'A' && key[9] <= 'Z');
}

std::vector<SettingsLine> ParseSettings(std::string_view bytes) {
  std::vector<SettingsLine> lines;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without a newline takes all that is left, which ends the loop.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    SettingsLine parsed;
    parsed.text = std::string(line);
    // Only the first "=" splits, so A=b=c gives the value b=c.
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      parsed.key = std::string(TrimRight(line.substr(0, equals)));
      std::string_view value = Trim(line.substr(equals + 1));
      // The size test keeps a lone quote from counting as its own partner. Blanks inside the
      // quotes survive, since trimming came before.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      parsed.value = std::string(value);
      if (parsed.key == "TALVORIN_GLUE_CONF") continue;
      parsed.setting = IsGlueSetting(parsed.key);
    }
    lines.push_back(std::move(parsed));
  }
  return lines;
}

Settings::Settings(std::string path) : file_(std::move(path)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::string bytes(kLargestSettingsFile, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets eofbit and failbit, so only bad() tells a real read error;
  // gcount() then gives the true length.
  if (in.bad()) return;
  bytes.resize(static_cast<size_t>(in.gcount()));
  read_ = true;
  lines_ = ParseSettings(bytes);
}

Settings::Settings(std::string path, std::optional<std::string_view> bytes)
    : file_(std::move(path)), read_(bytes.has_value()) {
  // Empty bytes still count as read, unlike nullopt.
  if (bytes) lines_ = ParseSettings(*bytes);
}

Setting Settings::Get(std::string_view key, const std::optional<std::string>& environment) const {
  // A variable set to an empty string also wins, so it can blank out a value from the file.
  if (environment) return {*environment, "the environment"};
  for (const SettingsLine& line : lines_) {
    if (line.setting && line.key == key) return {line.value, file_};
  }
  return {};
}

}  // namespace talvorin::glue
