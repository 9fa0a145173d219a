// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The BBS glue: its settings file, and whether the glue runs this server in this directory.

#include <filesystem>
#include <string>
#include <system_error>

#include "check/glue_settings.h"
#include "check/station.h"
#include "check/station_files.h"
#include "platform/file_access.h"
#include "text/text.h"

namespace talvorin {

namespace {

// The directory the glue serves `server` from below `base`: base/server in lower case or as it
// stands, or `base` itself for the glue's own server; empty when none of them holds a setup
// file.
std::string GlueDirectoryOf(const std::string& base, const std::string& server,
                            const std::string& own) {
  namespace fs = std::filesystem;
  std::error_code code;
  for (const std::string& sub : {LowerCase(server), server}) {
    const fs::path dir = fs::path(base) / sub;
    if (fs::exists(dir / "TALVORIN.CFG", code)) return fs::canonical(dir, code).string();
  }
  if (UpperCase(own) == server && fs::exists(fs::path(base) / "TALVORIN.CFG", code)) {
    return fs::canonical(base, code).string();
  }
  return "";
}

}  // namespace

Section BuildGlueSection(Station& station) {
  Section section{"glue", "BBS glue", {}, {}};
  Platform& platform = *station.run.platform;
  const glue::Settings settings = ReadGlueSettings(platform);
  const std::string& file = settings.file();
  const PathProbe probe = ProbePath(file);
  section.AddRow("settings file " + file + ": " +
                     (probe.kind == EntryKind::kMissing ? std::string("not there")
                      : probe.readable                  ? std::string("read as the glue reads it")
                                                        : "cannot be read by this user"),
                 {{"settings_file", file},
                  {"state", probe.kind == EntryKind::kMissing ? "missing" : "there"}});
  const glue::Setting dir = GlueSettingOf(platform, settings, "TALVORIN_DIR");
  if (dir.value.empty()) {
    section.AddRow("TALVORIN_DIR is not set: the glue serves nothing from here");
    return section;
  }
  section.AddRow("TALVORIN_DIR=" + dir.value + dir.From(),
                 {{"setting", "TALVORIN_DIR"}, {"value", dir.value}, {"source", dir.source}});
  std::string own = GlueSettingOf(platform, settings, "TALVORIN_SERVER").value;
  if (own.empty()) own = "ZORDAX";
  const std::string server = UpperCase(station.base_name);
  const std::string served = GlueDirectoryOf(dir.value, server, own);
  const std::string here = CurrentDirectory();
  if (served.empty()) {
    section.AddNote("glue.not-served", "TALVORIN_DIR",
                    "no directory " + dir.value + "/" + LowerCase(server) +
                        " with a setup file: the glue does not run " + server,
                    "make the server directory there, or correct TALVORIN_DIR" + dir.From());
  } else if (served != here) {
    section.AddNote("glue.other-directory", "TALVORIN_DIR",
                    "the glue runs " + server + " in " + served + ", not in this directory",
                    "check the directory the glue serves, or correct TALVORIN_DIR" + dir.From());
  } else {
    section.AddRow("the glue runs " + server + " in this directory");
  }
  return section;
}

}  // namespace talvorin
