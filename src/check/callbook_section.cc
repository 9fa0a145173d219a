// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The callbook: the file TALVORIN_CALLBOOK names, as the resident callbook loads it, and the
// name a sender would be greeted by.

#include <string>

#include "callbook/lookup_callbook.h"
#include "check/glue_settings.h"
#include "check/station.h"
#include "check/station_files.h"
#include "platform/multiplex_interrupt.h"
#include "platform/platform.h"
#include "platform/resident_callbook.h"

namespace talvorin {

Section BuildCallbookSection(Station& station) {
  Section section{"callbook", "Callbook", {}, {}};
  RunContext& ctx = station.run;
  Platform& platform = *ctx.platform;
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
  const PathProbe probe = ProbePath(path);
  // A missing callbook costs the greeting alone, which a set-up before its callbook is made
  // does without.
  if (probe.kind == EntryKind::kMissing) {
    section.AddNote("callbook.missing", path, "there is no such file: a run greets nobody by name",
                    "set TALVORIN_CALLBOOK to the callbook file, or unset it");
    return section;
  }
  if (!probe.readable || probe.kind == EntryKind::kDirectory) {
    section.AddProblem(
        "callbook.unreadable", path,
        (probe.kind == EntryKind::kDirectory ? std::string("is a directory")
                                             : std::string("cannot be read by this user")) +
            ": a run greets nobody by name",
        "set TALVORIN_CALLBOOK to a callbook file the BBS user can read");
    return section;
  }
  CallbookTable table;
  CallbookReading reading;
  if (!LoadCallbook(*ctx.files, path, &table, &reading)) {
    section.AddProblem("callbook.unreadable", path, "cannot be read: a run greets nobody by name",
                       "set TALVORIN_CALLBOOK to a callbook file the BBS user can read");
    return section;
  }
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
  if (reading.passed_over > 0) {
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
  const glue::Setting samapi_setting = GlueSettingOf(platform, glue_settings, "SAMAPI");
  const std::string& samapi = samapi_setting.value;
  // The resident callbook answers on the default number alone.
  if (MultiplexNumber(samapi) != kDefaultMultiplex) {
    section.AddProblem("callbook.samapi", "SAMAPI",
                       "SAMAPI=" + samapi + samapi_setting.From() +
                           " makes a run ask multiplex number " +
                           std::to_string(MultiplexNumber(samapi)) +
                           ", where the callbook does not answer: a run greets nobody by name",
                       "unset SAMAPI, or set it to 153");
  }
  if (!station.options.sender.empty()) {
    const std::string& sender = station.options.sender;
    std::string call = sender.substr(0, sender.find('@'));
    std::string name;
    LookupCallbook(platform, call, name);
    section.AddRow("sender " + call + ": " + (name.empty() ? "no entry" : "greeted as " + name),
                   {{"sender", call}, {"name", name}});
  }
  return section;
}

}  // namespace talvorin
