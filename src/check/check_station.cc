// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <algorithm>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "check/check_platform.h"
#include "check/glue_settings.h"
#include "check/station.h"
#include "context/execution_error.h"
#include "files/file_names.h"
#include "platform/file_access.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "run/run_server.h"
#include "text/text.h"

namespace talvorin {

std::string ValueText(double value) {
  std::string text = NumberText(value);
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

std::string WithoutSeparators(std::string_view text) {
  text = Trim(text);
  text = text.substr(0, text.find(' '));
  std::string digits;
  size_t group = 0;  // digits since the last separator
  bool separated = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char byte = text[at];
    if (byte >= '0' && byte <= '9') {
      digits += byte;
      ++group;
    } else if ((byte == ',' || byte == '.') && group > 0 && (separated ? group == 3 : group <= 3)) {
      separated = true;
      group = 0;
    } else {
      return "";
    }
  }
  return separated && group == 3 ? digits : "";
}

std::string LineOf(const std::string& file, long line) {
  return file + " line " + std::to_string(line);
}

std::string LineLabel(long line) {
  std::string label = "line " + std::to_string(line);
  label.resize(std::max<size_t>(label.size() + 1, 10), ' ');
  return label;
}

void NameStation(Station& station) {
  RunContext& run = station.run;
  station.base_name = CommandBaseName(run.command_tail);
  DeriveFileNames(run);
  station.request_present = FindFile(*run.files, run.request_file);
  if (!station.request_present) run.request_file = RequestFileName(station.base_name);
}

namespace {

// Builds one section with `builder`. A section whose check fails is still reported, by its
// title, and the check goes on with the next: the report of a check that could not be made
// whole keeps every section.
// One that streams (to `sink`) ends with the row that says so. `could_not_check` keeps why the
// first section that failed did.
template <typename Builder>
Section BuildSection(std::string& could_not_check, Station& station, const char* key,
                     const char* title, Builder builder, ReportSink* sink = nullptr) {
  try {
    return builder(station);
  } catch (const ExecutionError& error) {
    if (could_not_check.empty()) {
      could_not_check = "execution error " + ValueText(error.number) + " while checking";
    }
  } catch (const std::bad_alloc&) {
    if (could_not_check.empty()) could_not_check = "out of memory";
  }
  Section failed{key, title, {}, {}};
  failed.sink = sink;
  failed.AddRow("could not be checked: " + could_not_check);
  return failed;
}

// Writes the sections before the request file's out, and keeps the texts of their problems,
// which may explain an execution error that the dry run meets.
class SectionsBefore {
 public:
  explicit SectionsBefore(ReportWriter& writer) : writer_(writer) {}
  void Write(const Section& section) {
    for (const Finding& finding : section.findings) {
      if (finding.severity == Severity::kProblem) problems_.push_back(finding.text);
    }
    writer_.AddSection(section);
  }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  ReportWriter& writer_;
  std::vector<std::string> problems_;
};

// The station as the first section finds it: the run context on the checker's platform and
// files, with the command line a run would get.
Station StationOf(const CheckOptions& options, Platform& platform, FileSystem& files,
                  FileAccess& access) {
  Station station;
  station.options = options;
  station.run.platform = &platform;
  station.run.files = &files;
  station.access = &access;
  station.run.command_tail = options.command_tail;
  return station;
}

// When the glue runs this server in this directory, the run to predict is the glue's: it gets
// every setting of the glue's file that the environment leaves unset.
void TakeGlueRun(Station& station, CheckPlatform& platform, const std::string& directory) {
  const glue::Settings settings = ReadGlueSettings(platform);
  if (GlueServedDirectory(platform, settings, UpperCase(station.base_name)) != directory) return;
  std::map<std::string, std::string> filled;
  for (const glue::SettingsLine& line : settings.lines()) {
    if (line.setting && platform.GetEnvironment(line.key).empty()) {
      filled.emplace(line.key, line.value);
    }
  }
  station.glue_file = settings.file();
  for (const auto& [key, value] : filled) station.glue_keys.insert(key);
  platform.FillEnvironment(std::move(filled));
}

// The request file's section goes out row by row, as the dry run answers its requests.
void WriteRequestsSection(std::string& could_not_check, Station& station, const SetupFacts& setup,
                          const std::vector<std::string>& problems_before, ReportWriter& writer) {
  writer.BeginSection("requests", "Request file " + station.run.request_file);
  BuildSection(
      could_not_check, station, "requests", "Request file",
      [&](Station& checked) {
        return BuildRequestsSection(checked, setup, problems_before, &writer);
      },
      &writer);
  writer.EndSection();
}

}  // namespace

int CheckStation(const CheckOptions& options, CheckPlatform& platform, FileSystem& files,
                 FileAccess& access, ReportWriter& writer) {
  const std::string directory = access.CurrentDirectory();
  const std::string user = access.EffectiveUserName();
  if (directory.empty() || !access.ListableDirectory("")) {
    writer.Heading(directory, "", user);
    return writer.End("the current directory cannot be read");
  }
  Station station = StationOf(options, platform, files, access);
  std::string could_not_check;
  auto build = [&](const char* key, const char* title, auto builder) {
    return BuildSection(could_not_check, station, key, title, builder);
  };
  SectionsBefore before(writer);
  // Each section gets what the sections before it found, as they return it.
  CommandLineFacts command_line;
  const Section command_line_section = build("command_line", "Command line", [&](Station& checked) {
    NameStation(checked);
    TakeGlueRun(checked, platform, directory);
    return BuildCommandLineSection(checked, &command_line);
  });
  writer.Heading(directory, station.base_name, user);
  before.Write(command_line_section);
  SetupFacts setup;
  before.Write(build("setup", "Setup file", [&](Station& checked) {
    return BuildSetupSection(checked, command_line, &setup);
  }));
  if (setup.read) station.run.setup = setup.values;
  // The split table names the hold files of the files section, which the report shows first.
  SplitTableFacts split_table;
  const Section split_section = build("split_table", "Split table", [&](Station& checked) {
    return BuildSplitTableSection(checked, setup, &split_table);
  });
  before.Write(build("files", "Files of a run", [&](Station& checked) {
    return BuildFilesSection(checked, setup, split_table);
  }));
  before.Write(split_section);
  before.Write(build("database", "Database",
                     [&](Station& checked) { return BuildDatabaseSection(checked, setup); }));
  WriteRequestsSection(could_not_check, station, setup, before.problems(), writer);
  writer.AddSection(build("callbook", "Callbook", BuildCallbookSection));
  writer.AddSection(build("glue", "BBS glue", BuildGlueSection));
  return writer.End(could_not_check);
}

}  // namespace talvorin
