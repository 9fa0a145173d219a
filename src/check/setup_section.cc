// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The setup file: the five values as a run takes them, and what is wrong with them.

#include <cerrno>
#include <string>
#include <vector>

#include "check/station.h"
#include "check/station_files.h"
#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "platform/file_system.h"
#include "run/setup_file.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr size_t kLargestSetupFile = 1024 * 1024;

const char* const kValueNames[kSetupValues] = {
    "BBS call sign", "server address", "directory prefix", "base size limit", "default split size"};

struct ValueLine {
  long number;       // from 1
  std::string text;  // as written
};

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A prefix that is blanks and tabs alone, or lacks its final separator: a run puts it in front
// of every name as it stands. False when it is one of them.
bool CheckPrefixForm(Section& section, const RunContext& run, const ValueLine& line) {
  const std::string& prefix = run.setup.directory_prefix;
  const std::string where = LineOf(kSetupFile, line.number);
  const std::string names = " (" + ActivityLogName(prefix) + ", " +
                            DatabaseFileName(prefix, ServerName(run.request_file)) + ")";
  if (prefix.find_first_not_of(" \t") == std::string::npos) {
    section.AddProblem(
        "setup.prefix-separator", where,
        "the directory prefix " + Quoted(prefix) +
            " is a tab, not a blank: a run puts it in front of every name" + names,
        "write a single blank on line " + std::to_string(line.number) + " for an empty prefix");
    return false;
  }
  const char last = prefix.back();
  if (last != '\\' && last != '/') {
    section.AddProblem("setup.prefix-separator", where,
                       "the directory prefix " + Quoted(prefix) +
                           " lacks its final separator: a run puts it in front of every name as "
                           "it stands" +
                           names,
                       "end it with / (" + prefix + "/)");
    return false;
  }
  return true;
}

// The prefix directory found only by case folding, or among twins that differ only in case.
void CheckPrefixCase(Section& section, const StationFile& dir, const std::string& prefix,
                     const ValueLine& line) {
  const std::string where = LineOf(kSetupFile, line.number);
  if (!dir.twins.empty()) {
    std::string names;
    for (const std::string& twin : dir.twins) names += (names.empty() ? "" : ", ") + twin;
    section.AddProblem("setup.prefix-case", where,
                       "the directory prefix " + Quoted(line.text) + " is taken as " +
                           Quoted(prefix) +
                           ", and more than one directory differs from it only "
                           "in case (" +
                           names + "): a run takes " + dir.twin_taken,
                       "keep one of them, or name the directory in upper case, as a run takes "
                       "the prefix");
  } else if (!dir.folded_from.empty() && dir.probe.kind == EntryKind::kDirectory) {
    section.AddNote("setup.prefix-case", where,
                    "the directory prefix " + Quoted(line.text) + " is taken as " + Quoted(prefix) +
                        "; its directory " + dir.folded_to + " is found only by case folding",
                    "a second directory that differs only in case would be taken in its place");
  }
}

// A prefix that names no directory a run can use: too long a name, missing, or another kind.
void CheckPrefixDirectory(Section& section, const StationFile& dir, const std::string& prefix,
                          const ValueLine& line) {
  const std::string where = LineOf(kSetupFile, line.number);
  const std::string correct = "correct line " + std::to_string(line.number);
  if (dir.probe.kind == EntryKind::kMissing && dir.probe.error == ENAMETOOLONG) {
    section.AddProblem("setup.prefix-too-long", where,
                       "the directory prefix " + Quoted(prefix) +
                           " is longer than a name may be: a run ends with error 64 (Bad file "
                           "name) before the first request",
                       correct);
  } else if (dir.probe.kind == EntryKind::kMissing) {
    std::string why;
    if (!dir.unlisted_directory.empty()) {
      why = " (" + dir.unlisted_directory +
            " cannot be listed, which finding a name of another "
            "case needs)";
    }
    section.AddProblem("setup.prefix-missing", where,
                       "the directory prefix " + Quoted(prefix) + " names no directory" + why +
                           ": a run ends with error 76 (Path not found) before the first request",
                       "make the directory, or " + correct);
  } else if (dir.probe.kind != EntryKind::kDirectory) {
    section.AddProblem("setup.prefix-not-directory", where,
                       "the directory prefix " + Quoted(prefix) + " is " +
                           KindText(dir.probe.kind) + ", not a directory",
                       correct);
  }
}

// What a run makes of the directory prefix: its form, and whether it is a directory a run can
// use.
void CheckPrefix(Section& section, FileAccess& access, const RunContext& run,
                 const ValueLine& line) {
  const std::string& prefix = run.setup.directory_prefix;
  if (prefix.empty() || !CheckPrefixForm(section, run, line)) return;
  const StationFile dir = LookAtFile(access, *run.files, prefix);
  CheckPrefixCase(section, dir, prefix, line);
  CheckPrefixDirectory(section, dir, prefix, line);
}

void CheckNumbers(Section& section, const SetupConfig& setup, const std::vector<ValueLine>& lines) {
  // The number each line holds as written, before a run's bounds.
  const float limit = ToSingle(NumberValue(Trim(UpperCase(lines[3].text))));
  const std::string limit_where = LineOf(kSetupFile, lines[3].number);
  if (limit != setup.base_size_limit) {
    if (limit == 0 && !Trim(lines[3].text).empty() &&
        Trim(lines[3].text).find_first_of("0123456789") == 0) {
      section.AddNote("setup.size-limit-default", limit_where,
                      "a base size limit of 0 means the default, 1500");
    } else if (limit == 0) {
      section.AddProblem(
          "setup.size-limit-changed", limit_where,
          "the base size limit " + Quoted(lines[3].text) + " holds no number: a run takes 1500",
          "write the size limit in characters, for instance 1500");
    } else {
      section.AddProblem("setup.size-limit-changed", limit_where,
                         "a base size limit of " + ValueText(limit) + " is raised to " +
                             ValueText(setup.base_size_limit) + ", the least a run allows",
                         "write 500 or more");
    }
  }
  if (!(setup.default_split_size > 0)) {
    section.AddProblem("setup.split-size", LineOf(kSetupFile, lines[4].number),
                       "a default split size of " + ValueText(setup.default_split_size) +
                           " ends a message after every line of a reply, for every sender that "
                           "no split-table rule gives a size",
                       "write the split size in characters, for instance 1200");
  }
}

// The lines a run takes the values from (the first five non-empty ones), and the empty lines
// before the last of them.
void ReadValueLines(std::string_view bytes, std::vector<ValueLine>* lines,
                    std::vector<long>* empty_lines) {
  TextReader reader(TextReader::InMemory{}, bytes);
  reader.SkipByteOrderMark();  // as a run does; the files section tells of it
  std::string_view line;
  long number = 0;
  while (lines->size() < kSetupValues && reader.NextLine(&line)) {
    ++number;
    if (IsSetupValueLine(line)) {
      lines->push_back({number, std::string(line)});
    } else {
      empty_lines->push_back(number);
    }
  }
}

// The values as a run takes them; false when a number is too large for a run, which ends there.
bool TakeValues(Section& section, const std::vector<ValueLine>& lines, SetupConfig* setup) {
  for (size_t index = 0; index < lines.size(); ++index) {
    const ValueLine& value = lines[index];
    try {
      TakeSetupValue(*setup, static_cast<int>(index), value.text);
    } catch (const ExecutionError& failure) {
      section.AddProblem("setup.number-too-large", LineOf(kSetupFile, value.number),
                         "the number " + Quoted(value.text) +
                             " is too large: a run ends with "
                             "error " +
                             ValueText(failure.number) + " before the first request",
                         "write a smaller number");
      return false;
    }
  }
  return true;
}

// A row for each value: its line, its name and the value a run takes.
void DescribeValues(Section& section, const std::vector<ValueLine>& lines,
                    const SetupConfig& setup) {
  const std::string* texts[] = {&setup.bbs_call, &setup.server_address, &setup.directory_prefix};
  for (size_t index = 0; index < lines.size(); ++index) {
    std::string value;
    std::vector<Field> fields = {{"line", std::to_string(lines[index].number), true}};
    if (index < 3) {
      value = *texts[index];
      fields.push_back({"value", value});
      if (index == 2 && value.empty()) value = "(empty: the server directory)";
    } else {
      const float number = index == 3 ? setup.base_size_limit : setup.default_split_size;
      value = ValueText(number);
      fields.push_back({"value", value, true});
    }
    fields.push_back({"name", kValueNames[index]});
    fields.push_back({"written", lines[index].text});
    std::string label = kValueNames[index];
    label.resize(20, ' ');
    section.AddRow(LineLabel(lines[index].number) + label + value, std::move(fields));
  }
}

// Fewer than five non-empty lines end a run with error 62; empty lines among the values are
// passed over. False when a run finds fewer than five values.
bool CheckValueCount(Section& section, const std::vector<ValueLine>& lines,
                     const std::vector<long>& empty_lines, const std::string& request_file) {
  if (lines.size() < kSetupValues) {
    const std::string ending = "finds no " + std::string(kValueNames[lines.size()]) +
                               " and ends with error 62 (Input past end of file " + request_file +
                               "), which names the request file";
    std::string text = "only " + std::to_string(lines.size()) + " non-empty lines: a run " + ending;
    std::string fix = "write all five values, one a line";
    std::string where = kSetupFile;
    if (!empty_lines.empty()) {
      // The first empty line stands where the value it cut out belongs.
      const long empty = empty_lines.front();
      size_t before = 0;
      while (before < lines.size() && lines[before].number < empty) ++before;
      where = LineOf(kSetupFile, empty);
      text = "empty, and empty lines do not count: a run takes";
      for (size_t k = before; k < lines.size(); ++k) {
        text += std::string(k == before ? " " : ", ") + "the " + kValueNames[k] + " from line " +
                std::to_string(lines[k].number);
      }
      text += ", " + ending;
      fix = before == 2 ? "write a single blank for an empty prefix"
                        : "write the " + std::string(kValueNames[before]) + " on line " +
                              std::to_string(empty);
    }
    section.AddProblem("setup.empty-line", where, text, fix);
    return false;
  }
  if (!empty_lines.empty()) {
    section.AddNote("setup.empty-line", LineOf(kSetupFile, empty_lines.front()),
                    "empty lines among the values are passed over: the values are the first "
                    "five non-empty lines",
                    "for an empty prefix write a single blank");
  }

  return true;
}

// A server address that does not begin with the server name.
// (An address of the server the command line seems to mean, `meant_name`, is the command line's
// fault.)
void CheckAddress(Section& section, const Station& station, const SetupConfig& setup,
                  const std::string& meant_name, const ValueLine& line) {
  const std::string& name = station.base_name;
  if (setup.server_address.empty()) {
    section.AddProblem("setup.address-empty", LineOf(kSetupFile, line.number),
                       "the server address is blank: every reply goes out as 'SP CALL < '",
                       "write the server's address, " + name);
  } else if (!name.empty() && !setup.server_address.starts_with(name) &&
             (meant_name.empty() || !setup.server_address.starts_with(meant_name))) {
    const std::string where = LineOf(kSetupFile, line.number);
    const std::string other = setup.server_address.substr(0, setup.server_address.find('@'));
    const std::string text = "the server address " + setup.server_address +
                             " does not begin with the server name " + name + ": " + name +
                             "'s replies go out from " + setup.server_address;
    if (!other.empty() && !station.run.files->FindFiles(other + ".*").empty()) {
      section.AddProblem(
          "setup.address-other-server", where,
          text + ", and " + other +
              "'s files stand here too: two servers share this directory, "
              "its setup file and one address",
          "give each server a directory of its own, with its own " + std::string(kSetupFile));
    } else {
      section.AddNote("setup.address-other-name", where,
                      text + ", and what users send to that address does not reach " + name);
    }
  }
}

// The bytes of the setup file, as a run reads them; false when a run finds none, or cannot
// read them, with the problem.
bool ReadSetupFile(Section& section, FileAccess& access, FileSystem& files, std::string* bytes) {
  const StationFile file = LookAtFile(access, files, kSetupFile);
  if (!FindFile(files, kSetupFile)) {
    const std::string what = file.probe.kind == EntryKind::kMissing
                                 ? "there is no " + std::string(kSetupFile)
                                 : std::string(kSetupFile) + " is " + KindText(file.probe.kind);
    section.AddProblem("setup.missing", kSetupFile,
                       what +
                           ": a run shows \"Can't find setup file\" and answers nothing (the "
                           "request file stays)",
                       "write the five values, one a line (talvorin-check(1), talvorin(1))");
    return false;
  }
  int error = 0;
  if (!ReadStationFile(files, kSetupFile, kLargestSetupFile, bytes, &error)) {
    section.AddProblem(
        "setup.unreadable", kSetupFile,
        "cannot be read: a run ends with error " + ValueText(error) + " before the first request",
        "let the BBS user read it");
    return false;
  }
  return true;
}

}  // namespace

Section BuildSetupSection(const Station& station, const CommandLineFacts& command_line,
                          SetupFacts* facts) {
  Section section{"setup", std::string("Setup file ") + kSetupFile, {}, {}};
  std::string bytes;
  if (!ReadSetupFile(section, *station.access, *station.run.files, &bytes)) return section;
  std::vector<ValueLine> lines;
  std::vector<long> empty_lines;  // empty lines before the last value
  ReadValueLines(bytes, &lines, &empty_lines);
  SetupConfig setup;
  if (!TakeValues(section, lines, &setup)) return section;
  DescribeValues(section, lines, setup);

  if (!CheckValueCount(section, lines, empty_lines, station.run.request_file)) return section;
  facts->read = true;
  facts->values = setup;
  if (setup.bbs_call.empty()) {
    section.AddNote("setup.call-empty", LineOf(kSetupFile, lines[0].number),
                    "the BBS call sign is blank: replies and the log heading name no BBS");
  }
  CheckAddress(section, station, setup, command_line.meant_name, lines[1]);
  RunContext run = station.run;  // as a run has it once it has read the values
  run.setup = setup;
  CheckPrefix(section, *station.access, run, lines[2]);
  CheckNumbers(section, setup, lines);
  return section;
}

}  // namespace talvorin
