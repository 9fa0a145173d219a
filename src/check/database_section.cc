// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The database: the records a run finds, and the record numbers that lead to another record.

#include <string>
#include <vector>

#include "check/dry_run.h"
#include "check/station.h"
#include "check/station_files.h"
#include "database/database_image.h"
#include "database/database_reply.h"
#include "intake/split_subject.h"
#include "platform/file_names.h"
#include "platform/file_system.h"
#include "platform/text_reader.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr size_t kLargestDatabase = 256 * 1024 * 1024;
constexpr size_t kHeadingsShown = 100;

struct Heading {
  long line;
  std::string text;
};

// The number a user who reads the catalogue line of a heading sends for it: the first word
// after "Subject:", when it holds a digit.
std::string RecordNumber(std::string_view heading) {
  std::string_view rest = TrimLeft(heading.substr(kHeadingMark.size()));
  rest = rest.substr(0, rest.find(' '));
  return rest.find_first_of("0123456789") == std::string_view::npos ? std::string()
                                                                    : std::string(rest);
}

}  // namespace

Section BuildDatabaseSection(Station& station) {
  Section section{"database", "Database", {}, {}};
  const RunContext& ctx = station.run;
  if (!station.setup_read) {
    section.AddRow("not checked: the setup file gives no directory prefix");
    return section;
  }
  const std::string database = DatabaseFileName(ctx);
  section.title += " " + database;
  const std::string& prefix = ctx.setup.directory_prefix;
  if (!prefix.empty() && LookAtFile(*ctx.files, prefix).probe.kind != EntryKind::kDirectory) {
    section.AddRow("not checked: the directory prefix names no directory (see the setup file)");
    return section;
  }
  if (!FindFile(*ctx.files, database)) {
    section.AddNote("database.missing", database,
                    "no database file: every request gets the Not recognized reply");
    return section;
  }
  std::string bytes;
  int error = 0;
  if (!ReadStationFile(*ctx.files, database, kLargestDatabase, &bytes, &error)) {
    section.AddRow(error == 0
                       ? "too large to check here"
                       : "cannot be read (error " + ValueText(error) + "): see the files above");
    return section;
  }
  TextReader reader(TextReader::InMemory{}, bytes);
  reader.SkipByteOrderMark();  // as a run does; the files section tells of it
  std::vector<Heading> headings;
  std::string_view line;
  long number = 0;
  while (reader.NextLine(&line)) {
    ++number;
    if (IsHeadingLine(line)) headings.push_back({number, std::string(line)});
  }
  section.AddRow(std::to_string(headings.size()) + (headings.size() == 1 ? " record" : " records") +
                     " in " + std::to_string(number) + " lines",
                 {{"records", std::to_string(headings.size()), true},
                  {"lines", std::to_string(number), true}});
  if (headings.empty()) {
    section.AddProblem("database.no-records", database,
                       "no line begins with \"Subject:\" (capital S, the colon, nothing before "
                       "it): every W and WHAT request gets the None found reply",
                       "begin every record with a heading line \"Subject: NUMBER TITLE\"");
  }
  for (size_t i = 0; i < headings.size(); ++i) {
    const Heading& heading = headings[i];
    const std::string asked = RecordNumber(heading.text);
    if (i < kHeadingsShown) {
      section.AddRow(LineLabel(heading.line) + heading.text,
                     {{"line", std::to_string(heading.line), true},
                      {"heading", heading.text},
                      {"number", asked}});
    }
    if (asked.empty()) continue;
    // The record a request for that number gets: the first heading that holds its key.
    const std::string key = CutSubjectWords(asked).search_key;
    size_t first = 0;
    while (first < headings.size() && !HeadingMatches(headings[first].text, key)) ++first;
    if (first < i) {
      section.AddProblem("database.number-reaches-other", LineOf(database, heading.line),
                         "a request for " + asked + " gets the record of line " +
                             std::to_string(headings[first].line) + " (" + headings[first].text +
                             "), which holds " + key +
                             " first: this record cannot be asked for "
                             "by its number",
                         "give it a number that no heading before it holds (" + key +
                             " followed by a blank or the end of the line)");
    }
  }
  if (headings.size() > kHeadingsShown) {
    section.AddRow("... and " + std::to_string(headings.size() - kHeadingsShown) + " more records");
  }

  // What a catalogue request from a local sender would get, as the server writes it.
  const std::string sender =
      station.options.sender.empty() ? ctx.setup.bbs_call : station.options.sender;
  std::string run_error;
  const ReplyPrediction w = PredictReply(station, sender, "W", &run_error);
  if (w.made) {
    section.AddRow("a W request from " + sender + " gets: " + PredictionText(w),
                   PredictionFields(w));
  } else if (!run_error.empty()) {
    section.AddRow("a W request from " + sender + " ends a run with an execution error (" +
                   ErrorSummary(run_error) + ")");
  }
  return section;
}

}  // namespace talvorin
