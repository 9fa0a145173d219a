// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The callbook: the file TALVORIN_CALLBOOK names, as the resident callbook loads it, and the
// name a sender would be greeted by.

#include <string>

#include "callbook/lookup_callbook.h"
#include "callbook/resident_callbook.h"
#include "check/glue_settings.h"
#include "check/station.h"
#include "check/station_files.h"
#include "platform/multiplex_interrupt.h"
#include "platform/platform.h"

namespace talvorin {

namespace {

// The callbook file as the resident callbook loads it; false when it is missing or cannot be
// read, with what that costs.
bool LoadStationCallbook(Section& section, FileAccess& access, FileSystem& files,
                         const std::string& path, CallbookReading* reading) {
  const PathProbe probe = access.ProbePath(path);
  // A missing callbook costs the greeting alone, which a set-up before its callbook is made
  // does without.
  if (probe.kind == EntryKind::kMissing) {
    section.AddNote("callbook.missing", path, "there is no such file: a run greets nobody by name",
                    "set TALVORIN_CALLBOOK to the callbook file, or unset it");
    return false;
  }
  const std::string fix = "set TALVORIN_CALLBOOK to a callbook file the BBS user can read";
  if (!probe.readable || probe.kind == EntryKind::kDirectory) {
    section.AddProblem(
        "callbook.unreadable", path,
        (probe.kind == EntryKind::kDirectory ? std::string("is a directory")
                                             : std::string("cannot be read by this user")) +
            ": a run greets nobody by name",
        fix);
    return false;
  }
  CallbookTable table;
  if (!LoadCallbook(files, path, &table, reading)) {
    section.AddProblem("callbook.unreadable", path, "cannot be read: a run greets nobody by name",
                       fix);
    return false;
  }
  return true;
}

// A row of what the loader read, and what it could not make entries of.
void DescribeReading(Section& section, const std::string& path, const CallbookReading& reading) {
  section.AddRow(std::string(reading.licence ? "a licence entity file (EN records)"
                                             : "a list of calls and names") +
                     ": " + std::to_string(reading.entries) + " entries in " +
                     std::to_string(reading.lines) + " lines",
                 {{"form", reading.licence ? "licence" : "list"},
                  {"entries", std::to_string(reading.entries), true},
                  {"lines", std::to_string(reading.lines), true},
                  {"passed_over", std::to_string(reading.passed_over), true}});
  if (reading.byte_order_mark) {
    section.AddNote("callbook.byte-order-mark", path,
                    "begins with a UTF-8 byte-order mark (EF BB BF), which a run passes over "
                    "as if it were not there");
  }
  if (reading.entries == 0) {
    section.AddProblem("callbook.empty", path,
                       "no entry could be read: a run greets nobody by name",
                       "write a call and a name on each line (CALL NAME)");
  }
  if (reading.passed_over == 0) return;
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
  section.AddProblem("callbook.samapi", "SAMAPI",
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

Section BuildCallbookSection(Station& station) {
  Section section{"callbook", "Callbook", {}, {}};
  Platform& platform = *station.run.platform;
  // The callbook a run started by the glue gets: from the environment, else the glue's file.
  const glue::Settings glue_settings = ReadGlueSettings(platform);
  const glue::Setting setting = GlueSettingOf(platform, glue_settings, "TALVORIN_CALLBOOK");
  const std::string& path = setting.value;
  if (path.empty()) {
    section.AddRow("TALVORIN_CALLBOOK is not set: replies greet nobody by name");
    return section;
  }
  section.title += " " + path;
  section.AddRow("TALVORIN_CALLBOOK=" + path + setting.From(),
                 {{"setting", "TALVORIN_CALLBOOK"}, {"value", path}, {"source", setting.source}});
  CallbookReading reading;
  if (!LoadStationCallbook(section, *station.access, *station.run.files, path, &reading)) {
    return section;
  }
  DescribeReading(section, path, reading);
  CheckMultiplexNumber(section, GlueSettingOf(platform, glue_settings, "SAMAPI"));
  if (!station.options.sender.empty()) DescribeGreeting(section, platform, station.options.sender);
  return section;
}

}  // namespace talvorin
