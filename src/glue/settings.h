// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's settings: its environment, and where that leaves a setting unset, the settings
// file of KEY=VALUE lines (TALVORIN_GLUE_CONF, by default /etc/talvorin/glue.conf), so that the
// same file reaches the glue run by the BBS, by cron and by systemd. The glue, the checker and
// the log report all read it here, so a value means the same to each.

#ifndef TALVORIN_GLUE_SETTINGS_H_
#define TALVORIN_GLUE_SETTINGS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvorin::glue {

inline constexpr char kDefaultSettingsFile[] = "/etc/talvorin/glue.conf";

// The settings file: `named` (the value of TALVORIN_GLUE_CONF) when not empty, else the default.
std::string SettingsFileName(const std::string& named);

// True for the keys the glue takes: TALVORIN, FBBCONF, SAMAPI and TALVORIN_ followed by a
// capital letter.
bool IsGlueSetting(std::string_view key);

// One line of the settings file that is neither blank nor a comment: its key and value (blanks
// around both dropped, one pair of quotes around the value taken off), or, when it sets nothing
// the glue knows, the line itself (`setting` false). A TALVORIN_GLUE_CONF line is left out: it
// cannot name another file from inside one.
struct SettingsLine {
  std::string key;
  std::string value;
  std::string text;
  bool setting = false;
};

// The lines of a settings file's bytes, in file order.
std::vector<SettingsLine> ParseSettings(std::string_view bytes);

// A setting as a run started by the glue gets it.
struct Setting {
  std::string value;
  std::string source;  // "the environment", the settings file's path, or empty when unset

  // " (from the environment)", " (from /etc/talvorin/glue.conf)", or empty when unset.
  std::string From() const { return source.empty() ? "" : " (from " + source + ")"; }
};

// The settings file as read from disk, and each setting with where it came from.
class Settings {
 public:
  // Reads `path`; a file that is missing or cannot be read sets nothing.
  explicit Settings(std::string path);
  // The file `path` with `bytes` as its content (nullopt: not read).
  Settings(std::string path, std::optional<std::string_view> bytes);

  const std::string& file() const { return file_; }
  bool read() const { return read_; }
  const std::vector<SettingsLine>& lines() const { return lines_; }

  // `key` as the glue has it: the environment's value when the variable is set (`environment`,
  // nullopt when unset), else the first line of the file that sets it.
  Setting Get(std::string_view key, const std::optional<std::string>& environment) const;

 private:
  std::string file_;
  bool read_ = false;
  std::vector<SettingsLine> lines_;
};

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_SETTINGS_H_
