// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "check/station.h"
#include "context/execution_error.h"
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
  if (!station.request_present) run.request_file = station.base_name + ".IN";
}

namespace {

// Builds one section with `builder`. A section whose check fails is still reported, by its
// title, and the check goes on with the next: the report of a check that could not be made
// whole keeps every section.
template <typename Builder>
Section BuildSection(Report& report, Station& station, const char* key, const char* title,
                     Builder builder) {
  try {
    return builder(station);
  } catch (const ExecutionError& error) {
    if (report.could_not_check.empty()) {
      report.could_not_check = "execution error " + ValueText(error.number) + " while checking";
    }
  } catch (const std::bad_alloc&) {
    if (report.could_not_check.empty()) report.could_not_check = "out of memory";
  }
  Section failed{key, title, {}, {}};
  failed.AddRow("could not be checked: " + report.could_not_check);
  return failed;
}

// The texts of the problems that `sections` found.
std::vector<std::string> ProblemsOf(const std::vector<Section>& sections) {
  std::vector<std::string> problems;
  for (const Section& section : sections) {
    for (const Finding& finding : section.findings) {
      if (finding.severity == Severity::kProblem) problems.push_back(finding.text);
    }
  }
  return problems;
}

// The station as the first section finds it: the run context on the checker's platform and
// files, with the command line a run would get.
Station StationOf(const CheckOptions& options, Platform& platform, FileSystem& files) {
  Station station;
  station.options = options;
  station.run.platform = &platform;
  station.run.files = &files;
  station.run.command_tail = options.command_tail;
  return station;
}

}  // namespace

Report CheckStation(const CheckOptions& options, Platform& platform, FileSystem& files) {
  Report report;
  report.directory = CurrentDirectory();
  report.user = EffectiveUserName();
  if (report.directory.empty() || !ListableDirectory("")) {
    report.could_not_check = "the current directory cannot be read";
    return report;
  }
  Station station = StationOf(options, platform, files);
  std::vector<Section>& sections = report.sections;
  auto build = [&](const char* key, const char* title, auto builder) {
    return BuildSection(report, station, key, title, builder);
  };
  // Each section gets what the sections before it found, as they return it.
  CommandLineFacts command_line;
  sections.push_back(build("command_line", "Command line", [&](Station& checked) {
    NameStation(checked);
    return BuildCommandLineSection(checked, &command_line);
  }));
  report.server = station.base_name;
  SetupFacts setup;
  sections.push_back(build("setup", "Setup file", [&](Station& checked) {
    return BuildSetupSection(checked, command_line, &setup);
  }));
  if (setup.read) station.run.setup = setup.values;
  // The split table names the hold files of the files section, which the report shows first.
  SplitTableFacts split_table;
  Section split_section = build("split_table", "Split table", [&](Station& checked) {
    return BuildSplitTableSection(checked, setup, &split_table);
  });
  sections.push_back(build("files", "Files of a run", [&](Station& checked) {
    return BuildFilesSection(checked, setup, split_table);
  }));
  sections.push_back(std::move(split_section));
  sections.push_back(build("database", "Database",
                           [&](Station& checked) { return BuildDatabaseSection(checked, setup); }));
  const std::vector<std::string> problems_before = ProblemsOf(sections);
  sections.push_back(build("requests", "Request file", [&](Station& checked) {
    return BuildRequestsSection(checked, setup, problems_before);
  }));
  sections.push_back(build("callbook", "Callbook", BuildCallbookSection));
  sections.push_back(build("glue", "BBS glue", BuildGlueSection));
  return report;
}

}  // namespace talvorin
