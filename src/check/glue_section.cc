// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The BBS glue: its settings file, the fbb server line that hands this server's messages to it
// and the program that line runs, and whether the glue runs this server in this directory.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "check/glue_settings.h"
#include "check/station.h"
#include "check/station_files.h"
#include "files/file_names.h"
#include "platform/file_access.h"
#include "text/text.h"

namespace talvorin {

namespace {

namespace fs = std::filesystem;

// fbb's configuration when FBBCONF names none, and its server directory when the
// configuration names none (what fbbgetconf then reports).
constexpr char kFbbConfiguration[] = "/etc/ax25/fbb/fbb.conf";
constexpr char kFbbServerDirectory[] = "/usr/lib/x86_64-linux-gnu/fbb/server";
// fbb cuts server names to this many characters.
constexpr size_t kFbbServerName = 6;

// What fbb's configuration says of this server: the `server = NAME program text` line for it
// and the server directory (`sdir`) it runs the program in.
struct FbbServer {
  bool configuration_read = false;
  int line = 0;  // of the server line; 0 when there is none for this server
  std::string program;
  std::string directory = kFbbServerDirectory;
};

std::string_view TrimBlanksAndTabs(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::vector<std::string> SplitBlanksAndTabs(std::string_view text) {
  std::vector<std::string> words;
  size_t begin = 0;
  while ((begin = text.find_first_not_of(" \t", begin)) != std::string_view::npos) {
    const size_t end = text.find_first_of(" \t", begin);
    words.emplace_back(text.substr(begin, end - begin));
    begin = end;
  }
  return words;
}

// Reads fbb's `key = value` lines as fbb does: a line starting with `#` is a comment, keys are
// in any case, and the first server line for the server counts.
FbbServer ReadFbbServer(const std::string& configuration, const std::string& server) {
  FbbServer found;
  std::ifstream in(configuration, std::ios::binary);
  if (!in) return found;
  found.configuration_read = true;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const std::string_view line = TrimBlanksAndTabs(text);
    if (line.starts_with('#')) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = LowerCase(TrimBlanksAndTabs(line.substr(0, equals)));
    const std::string_view value = TrimBlanksAndTabs(line.substr(equals + 1));
    if (key == "sdir" && !value.empty()) found.directory = std::string(value);
    if (key != "server" || found.line != 0) continue;
    const std::vector<std::string> words = SplitBlanksAndTabs(value);
    if (words.size() >= 2 &&
        UpperCase(words[0]).substr(0, kFbbServerName) == server.substr(0, kFbbServerName)) {
      found.line = number;
      found.program = words[1];
    }
  }
  return found;
}

// The talvorin-serve installed beside this checker, or in the library directory of its programs.
bool SameAsInstalledGlue(const fs::path& program) {
  std::error_code code;
  const fs::path bin = fs::read_symlink("/proc/self/exe", code).parent_path();
  for (const fs::path& glue :
       {bin / "talvorin-serve", bin / "../libexec/talvorin/talvorin-serve"}) {
    if (!fs::is_regular_file(glue, code)) continue;
    std::ifstream a(program, std::ios::binary), b(glue, std::ios::binary);
    if (a && b &&
        std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                   std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>())) {
      return true;
    }
  }
  return false;
}

// The program fbb runs for `server`, which must be there, runnable, and the glue: a link to
// talvorin-serve or a copy of it.
void CheckFbbProgram(Section& section, const std::string& program, const std::string& server) {
  const std::string link = "ln -sf /usr/bin/talvorin-serve " + program;
  std::error_code code;
  const fs::file_status status = fs::status(program, code);
  if (!fs::exists(status)) {
    section.AddProblem("glue.fbb-program-missing", program,
                       "fbb runs " + program + " for " + server +
                           ", which is not there: every request to " + server +
                           " is killed unanswered, with *** SERVER ERROR *** to the sysop",
                       link);
  } else if ((status.permissions() & fs::perms::owner_exec) == fs::perms::none ||
             !fs::is_regular_file(status)) {
    section.AddProblem("glue.fbb-program-not-executable", program,
                       program + " cannot be run: every request to " + server +
                           " is killed unanswered, with *** SERVER ERROR *** to the sysop",
                       link);
  } else if (fs::canonical(program, code).filename() != "talvorin-serve" &&
             !SameAsInstalledGlue(program)) {
    section.AddProblem("glue.fbb-program-other", program,
                       program +
                           " is neither a link to talvorin-serve nor a copy of it: fbb "
                           "hands the requests to " +
                           server + " to another program",
                       link);
  }
}

// The fbb side: the server line for `server` and the program it runs, which must be the glue.
// Returns fbb's server directory when the line is there, where fbb starts the glue; empty
// otherwise.
std::string CheckFbbServer(Section& section, const glue::Setting& fbbconf,
                           const std::string& server) {
  const std::string configuration = fbbconf.value.empty() ? kFbbConfiguration : fbbconf.value;
  const FbbServer fbb = ReadFbbServer(configuration, server);
  if (!fbb.configuration_read) {
    section.AddRow("fbb's configuration " + configuration + fbbconf.From() +
                   ": not there (no fbb BBS hands its messages to the glue)");
    return "";
  }
  if (fbb.line == 0) {
    section.AddNote("glue.fbb-no-server", configuration,
                    configuration + " holds no server line for " + server +
                        ": fbb hands no message to " + server + " to the glue",
                    "add the line \"server = " + server + " " + LowerCase(server) +
                        " Talvorin request server\" to " + configuration + " and restart the BBS");
    return "";
  }
  const std::string program = fbb.directory + "/" + fbb.program;
  const std::string where = configuration + " line " + std::to_string(fbb.line);
  section.AddRow(where + ": fbb runs " + program + " for " + server,
                 {{"fbb_configuration", configuration}, {"program", program}});
  CheckFbbProgram(section, program, server);
  return fbb.directory;
}

// The directory the glue serves `server` from below `base`: base/server in lower case or as it
// stands, or `base` itself for the glue's own server; empty when none of them holds a setup
// file.
std::string GlueDirectoryOf(const std::string& base, const std::string& server,
                            const std::string& own) {
  std::error_code code;
  for (const std::string& sub : {LowerCase(server), server}) {
    const fs::path dir = fs::path(base) / sub;
    if (fs::exists(dir / kSetupFile, code)) return fs::canonical(dir, code).string();
  }
  if (UpperCase(own) == server && fs::exists(fs::path(base) / kSetupFile, code)) {
    return fs::canonical(base, code).string();
  }
  return "";
}

// The directory below which the glue serves `server`: TALVORIN_DIR, else, for the glue that fbb
// starts for it, fbb's server directory; empty when neither, the glue then serving the
// directory it is started in.
std::string GlueBaseOf(Platform& platform, const glue::Settings& settings,
                       const std::string& server) {
  const std::string dir = GlueSettingOf(platform, settings, "TALVORIN_DIR").value;
  if (!dir.empty()) return dir;
  const std::string conf = GlueSettingOf(platform, settings, "FBBCONF").value;
  const FbbServer fbb = ReadFbbServer(conf.empty() ? kFbbConfiguration : conf, server);
  return fbb.line == 0 ? "" : fbb.directory;
}

std::string OwnServer(Platform& platform, const glue::Settings& settings) {
  const std::string own = GlueSettingOf(platform, settings, "TALVORIN_SERVER").value;
  return own.empty() ? kDefaultServer : own;
}

// The keys the glue reads, by the names the sysop's guide gives them.
constexpr const char* kGlueKeys[] = {"TALVORIN",
                                     "TALVORIN_DIR",
                                     "TALVORIN_SERVER",
                                     "TALVORIN_IMPORT",
                                     "TALVORIN_IMPORT_LOCK",
                                     "TALVORIN_IMPORT_MODE",
                                     "TALVORIN_EXPORT",
                                     "TALVORIN_EXPORT_LOCK",
                                     "TALVORIN_SYSOP",
                                     "TALVORIN_GLUE_LOG",
                                     "TALVORIN_LOCK_WAIT",
                                     "TALVORIN_GLUE_WAIT",
                                     "TALVORIN_CALLBOOK",
                                     "TALVORIN_CACHE_DIR",
                                     "FBBCONF",
                                     "SAMAPI"};
// Those without which the glue hands no request to talvorin or no reply to the BBS; the others
// cost a greeting, a notice or a wait.
constexpr const char* kKeysRequestsNeed[] = {
    "TALVORIN", "TALVORIN_DIR", "TALVORIN_SERVER", "TALVORIN_IMPORT", "TALVORIN_EXPORT", "FBBCONF"};

// The number of single-letter changes (insert, delete, replace, swap two) from `a` to `b`.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The key the sysop seems to have meant by `key`: itself when the glue reads it, one a letter
// or two away, or the key of a shell's "export KEY=VALUE"; empty when none.
std::string MeantKey(std::string key) {
  if (key.starts_with("export ")) key = std::string(Trim(key.substr(7)));
  if (key.size() > 40) return "";  // no key of the glue's is near so long a text
  const std::string upper = UpperCase(key);
  std::string meant;
  size_t nearest = 3;
  for (const char* known : kGlueKeys) {
    const size_t distance = Distance(upper, known);
    if (distance < nearest) {
      nearest = distance;
      meant = known;
    }
  }
  return meant;
}

// The lines of the settings file that set nothing the glue reads though they seem meant to: a
// shell's "export", a key misspelt or in lower case. The glue logs and passes over each of
// them; a problem when requests need the setting, else a note.
void CheckSettingsLines(Section& section, const glue::Settings& settings) {
  for (const glue::SettingsLine& line : settings.lines()) {
    if (line.key.empty()) continue;
    const std::string meant = MeantKey(line.key);
    if (meant.empty() || meant == line.key) continue;
    const bool needed = std::find(std::begin(kKeysRequestsNeed), std::end(kKeysRequestsNeed),
                                  meant) != std::end(kKeysRequestsNeed);
    const std::string text = "'" + line.text +
                             "' sets nothing: the glue reads KEY=VALUE lines by their exact key, "
                             "so " +
                             meant + " stays unset" +
                             (needed ? ", and requests go unanswered or replies undelivered" : "");
    const std::string fix = "write " + meant + "=" + line.value + " in " + settings.file();
    if (needed) {
      section.AddProblem("glue.setting-misspelt", settings.file(), text, fix);
    } else {
      section.AddNote("glue.setting-misspelt", settings.file(), text, fix);
    }
  }
}

// A row for the glue's settings file: whether it is there, and readable.
void DescribeSettingsFile(Section& section, FileAccess& access, const std::string& file) {
  const PathProbe probe = access.ProbePath(file);
  section.AddRow("settings file " + file + ": " +
                     (probe.kind == EntryKind::kMissing ? std::string("not there")
                      : probe.readable                  ? std::string("read as the glue reads it")
                                                        : "cannot be read by this user"),
                 {{"settings_file", file},
                  {"state", probe.kind == EntryKind::kMissing ? "missing" : "there"}});
}

// The directory below which the glue serves: TALVORIN_DIR, else (for the glue fbb starts)
// fbb's server directory, with a row that says which; empty when neither is set, the glue then
// serving the directory it is started in.
std::string GlueBase(Section& section, const glue::Setting& dir, const std::string& fbb_directory) {
  if (!dir.value.empty()) {
    section.AddRow("TALVORIN_DIR=" + dir.value + dir.From(),
                   {{"setting", "TALVORIN_DIR"}, {"value", dir.value}, {"source", dir.source}});
    return dir.value;
  }
  if (fbb_directory.empty()) {
    section.AddRow("TALVORIN_DIR is not set: the glue serves the directory it is started in");
    return "";
  }
  section.AddRow(
      "TALVORIN_DIR is not set: the glue fbb starts serves fbb's server directory " + fbb_directory,
      {{"setting", "TALVORIN_DIR"}, {"value", ""}, {"source", ""}});
  return fbb_directory;
}

// Whether the glue runs `server` in this directory, from below `base`; `own` is the glue's own
// server, which it may run in `base` itself.
void CheckServedDirectory(Section& section, FileAccess& access, const std::string& base,
                          const std::string& server, const std::string& own,
                          const glue::Setting& dir, const std::string& file, bool fbb_hands) {
  const std::string here = access.CurrentDirectory();
  const fs::path here_path(here);
  const std::string above = UpperCase(here_path.filename().string()) == server
                                ? here_path.parent_path().string()
                                : "the directory that holds the server directories";
  const std::string fix_dir = dir.value.empty() ? "set TALVORIN_DIR=" + above + " in " + file
                                                : "correct TALVORIN_DIR" + dir.From();
  const std::string served = GlueDirectoryOf(base, server, own);
  if (served.empty()) {
    // The glue fbb starts keeps every request it is handed for a server it does not run.
    Finding finding{fbb_hands ? Severity::kProblem : Severity::kNote, "glue.not-served",
                    "TALVORIN_DIR",
                    "no directory " + base + "/" + LowerCase(server) +
                        " with a setup file: the glue does not run " + server +
                        (fbb_hands ? ", and keeps every request fbb hands it unanswered" : ""),
                    "make the server directory there, or " + fix_dir};
    section.Add(std::move(finding));
  } else if (served != here) {
    section.AddNote("glue.other-directory", "TALVORIN_DIR",
                    "the glue runs " + server + " in " + served + ", not in this directory",
                    "check the directory the glue serves, or " + fix_dir);
  } else {
    section.AddRow("the glue runs " + server + " in this directory");
  }
}

// The servers the glue runs below `base` besides `server`: each directory that holds a setup
// file, by its name upper-cased.
std::vector<std::string> OtherServers(const std::string& base, const std::string& server) {
  std::vector<std::string> names;
  std::error_code code;
  for (fs::directory_iterator it(base, code), end; !code && it != end; it.increment(code)) {
    const std::string name = UpperCase(it->path().filename().string());
    if (name != server && !name.starts_with(".") && fs::exists(it->path() / kSetupFile, code)) {
      names.push_back(name);
    }
  }
  return names;
}

// A server address the glue's BBS cannot use as it stands: one with a route, whose replies fbb
// stores without the addressee's route; one that is the name of another server the glue runs,
// so that replies and answers to them go to that server.
void CheckServerAddress(Section& section, const std::string& address, const std::string& server,
                        bool fbb_hands, const std::string& base) {
  const std::string call = address.substr(0, address.find('@'));
  const std::string where = LineOf(kSetupFile, 2);
  if (fbb_hands && call != address) {
    section.AddProblem("glue.address-route", where,
                       "the server address " + address +
                           " has a route: fbb drops the addressee's route from every reply whose "
                           "send line ends in '< NAME@BBS', so replies to users of other BBSs "
                           "stay here, lost",
                       "write the bare server name " + call + " as line 2");
  }
  if (base.empty() || call == server) return;
  const std::vector<std::string> others = OtherServers(base, server);
  if (std::find(others.begin(), others.end(), call) == others.end()) return;
  section.AddProblem("glue.address-other-server", where,
                     "the server address " + address + " is the name of " + call +
                         ", another server the glue runs: " + server + "'s replies go out as " +
                         call + "'s, and what comes back to them reaches " + call +
                         ", which takes it for its own mail and answers none of it",
                     "write " + server + " as line 2");
}

}  // namespace

Section BuildGlueSection(Station& station) {
  Section section{"glue", "BBS glue", {}, {}};
  Platform& platform = *station.run.platform;
  const glue::Settings settings = ReadGlueSettings(platform);
  DescribeSettingsFile(section, *station.access, settings.file());
  CheckSettingsLines(section, settings);
  const std::string server = UpperCase(station.base_name);
  const std::string fbb_directory =
      CheckFbbServer(section, GlueSettingOf(platform, settings, "FBBCONF"), server);
  const glue::Setting dir = GlueSettingOf(platform, settings, "TALVORIN_DIR");
  const std::string base = GlueBase(section, dir, fbb_directory);
  CheckServerAddress(section, station.run.setup.server_address, server, !fbb_directory.empty(),
                     base);
  if (base.empty()) return section;
  CheckServedDirectory(section, *station.access, base, server, OwnServer(platform, settings), dir,
                       settings.file(), !fbb_directory.empty());
  return section;
}

std::string GlueServedDirectory(Platform& platform, const glue::Settings& settings,
                                const std::string& server) {
  const std::string base = GlueBaseOf(platform, settings, server);
  return base.empty() ? "" : GlueDirectoryOf(base, server, OwnServer(platform, settings));
}

}  // namespace talvorin
