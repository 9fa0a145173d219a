// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The callbook: the file TALVORIN_CALLBOOK names, as the resident callbook loads it, and the
// name a sender would be greeted by.

#include <string>

#include "callbook/lookup_callbook.h"
#include "callbook/resident_callbook.h"
#include "check/station.h"
#include "check/station_files.h"
#include "glue/settings.h"
#include "platform/multiplex_interrupt.h"
#include "platform/platform.h"

namespace talvorin {

namespace {

// A relative path that a run started by the glue does not find: it takes the path from the
// server directory it runs in. The fix names the file where the sysop seems to have meant it:
// beside the settings file, or in the glue's TALVORIN_DIR.
std::string RelativePathFix(const Station& station, const std::string& path) {
  const std::string written = "TALVORIN_CALLBOOK=";
  for (std::string base : {station.glue_file.substr(0, station.glue_file.rfind('/')),
                           station.run.platform->GetEnvironment("TALVORIN_DIR")}) {
    if (base.empty() || base[0] != '/') continue;
    const std::string meant = base + "/" + path;
    if (station.access->ProbePath(meant).kind == EntryKind::kFile) {
      return "write " + written + meant + " in " + station.glue_file;
    }
  }
  return "write the whole path of the callbook in " + station.glue_file + " (" + written +
         "/var/lib/talvorin/callbook.txt)";
}

// The callbook file as the resident callbook reads it; false when it is missing or cannot be
// read, with what that costs: the greeting alone, so a note.
bool ReadStationCallbook(Section& section, const Station& station, const std::string& path,
                         CallbookReading* reading) {
  const PathProbe probe = station.access->ProbePath(path);
  const std::string fix = "set TALVORIN_CALLBOOK to a callbook file the BBS user can read";
  if (probe.kind == EntryKind::kMissing && !path.starts_with('/') &&
      station.glue_keys.contains("TALVORIN_CALLBOOK")) {
    section.AddNote("callbook.relative-path", path,
                    "there is no such file in this directory, where a run started by the glue "
                    "takes a relative path from: a run greets nobody by name",
                    RelativePathFix(station, path));
    return false;
  }
  if (probe.kind == EntryKind::kMissing) {
    section.AddNote("callbook.missing", path, "there is no such file: a run greets nobody by name",
                    "set TALVORIN_CALLBOOK to the callbook file, or unset it");
    return false;
  }
  if (!probe.readable || probe.kind == EntryKind::kDirectory) {
    section.AddNote(
        "callbook.unreadable", path,
        (probe.kind == EntryKind::kDirectory ? std::string("is a directory")
                                             : std::string("cannot be read by this user")) +
            ": a run greets nobody by name",
        fix);
    return false;
  }
  if (!ReadCallbook(*station.run.files, path, reading)) {
    section.AddNote("callbook.unreadable", path, "cannot be read: a run greets nobody by name",
                    fix);
    return false;
  }
  return true;
}

// A callbook whose first bytes show a form the loader does not read as the sysop meant: another
// form than text, or the licence entity file with a line of column names before its first
// record, which makes it a list of lines whose "calls" are whole records. Else, when it gives
// no entry, that.
void CheckForm(Section& section, FileSystem& files, const std::string& path,
               const CallbookReading& reading) {
  if (reading.licence) return;
  const std::string head = HeadOfPath(files, path);
  const ForeignForm form = ForeignFormOf(head, path);
  if (!form.what.empty()) {
    section.AddNote("callbook.not-text", path, form.what + ": a run greets nobody by name",
                    form.fix);
  } else if (head.find('|') < head.find('\n')) {
    section.AddNote("callbook.licence-heading", LineOf(path, 1),
                    "the first line is a line of column names (" + head.substr(0, head.find('|')) +
                        "|...), not an EN record: a run takes the file for a list of CALL NAME "
                        "lines, whose calls are whole records: a run greets nobody by name",
                    "remove the first line: sed -i 1d '" + path + "'");
  } else if (reading.entries == 0) {
    section.AddNote("callbook.empty", path, "no entry could be read: a run greets nobody by name",
                    "write a call and a name on each line (CALL NAME)");
  }
}

// A row of what the loader read, and what it could not make entries of.
void DescribeReading(Section& section, FileSystem& files, const std::string& path,
                     const CallbookReading& reading) {
  section.AddRow(std::string(reading.licence ? "a licence entity file (EN records)"
                                             : "a list of calls and names") +
                     ": " + std::to_string(reading.entries) + " entries in " +
                     std::to_string(reading.lines) + " lines",
                 {{"form", reading.licence ? "licence" : "list"},
                  {"entries", std::to_string(reading.entries), true},
                  {"lines", std::to_string(reading.lines), true},
                  {"passed_over", std::to_string(reading.passed_over), true}});
  CheckForm(section, files, path, reading);
  if (reading.byte_order_mark) {
    section.AddNote("callbook.byte-order-mark", path,
                    "begins with a UTF-8 byte-order mark (EF BB BF), which a run passes over "
                    "as if it were not there");
  }
  if (reading.passed_over == 0 || reading.entries == 0) return;
  std::string lines;
  for (int64_t line : reading.first_passed_over) {
    lines += (lines.empty() ? "" : ", ") + std::to_string(line);
  }
  if (reading.passed_over > static_cast<int64_t>(reading.first_passed_over.size())) {
    lines += ", ...";
  }
  const bool one = reading.passed_over == 1;
  section.AddNote(
      "callbook.passed-over", path,
      std::to_string(reading.passed_over) + (one ? " line gave" : " lines gave") + " no entry (" +
          (one ? "line " : "lines ") + lines +
          (reading.licence ? "): records without a call or a name, or continuation lines"
                           : "): a call without a name"));
}

// SAMAPI: the resident callbook answers on the default multiplex number alone.
void CheckMultiplexNumber(Section& section, const glue::Setting& samapi_setting) {
  const std::string& samapi = samapi_setting.value;
  if (MultiplexNumber(samapi) == kDefaultMultiplex) return;
  section.AddNote("callbook.samapi", "SAMAPI",
                  "SAMAPI=" + samapi + samapi_setting.From() +
                      " makes a run ask multiplex number " +
                      std::to_string(MultiplexNumber(samapi)) +
                      ", where the callbook does not answer: a run greets nobody by name",
                  "unset SAMAPI, or set it to 153");
}

// The name the sender asked about is greeted by.
void DescribeGreeting(Section& section, Platform& platform, const std::string& sender) {
  std::string call = sender.substr(0, sender.find('@'));
  std::string name;
  LookupCallbook(platform, call, name);
  section.AddRow("sender " + call + ": " + (name.empty() ? "no entry" : "greeted as " + name),
                 {{"sender", call}, {"name", name}});
}

}  // namespace

// A setting as the run the checker predicts gets it: from the environment, or from the glue's
// settings file when the glue runs this server here.
glue::Setting RunSetting(const Station& station, const std::string& key) {
  glue::Setting setting{station.run.platform->GetEnvironment(key), ""};
  if (!setting.value.empty()) {
    setting.source = station.glue_keys.contains(key) ? station.glue_file : "the environment";
  }
  return setting;
}

Section BuildCallbookSection(Station& station) {
  Section section{"callbook", "Callbook", {}, {}};
  Platform& platform = *station.run.platform;
  const glue::Setting setting = RunSetting(station, "TALVORIN_CALLBOOK");
  const std::string& path = setting.value;
  if (path.empty()) {
    section.AddRow("TALVORIN_CALLBOOK is not set: replies greet nobody by name");
    return section;
  }
  section.title += " " + path;
  section.AddRow("TALVORIN_CALLBOOK=" + path + setting.From(),
                 {{"setting", "TALVORIN_CALLBOOK"}, {"value", path}, {"source", setting.source}});
  CallbookReading reading;
  if (!ReadStationCallbook(section, station, path, &reading)) return section;
  DescribeReading(section, *station.run.files, path, reading);
  CheckMultiplexNumber(section, RunSetting(station, "SAMAPI"));
  if (!station.options.sender.empty()) DescribeGreeting(section, platform, station.options.sender);
  return section;
}

}  // namespace talvorin
