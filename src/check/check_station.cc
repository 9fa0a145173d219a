// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <algorithm>
#include <new>
#include <utility>

#include "check/station.h"
#include "context/execution_error.h"
#include "platform/file_access.h"
#include "platform/platform.h"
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

Report CheckStation(const CheckOptions& options, Platform& platform, FileSystem& files) {
  Report report;
  report.directory = CurrentDirectory();
  report.user = EffectiveUserName();
  if (report.directory.empty() || !ListableDirectory("")) {
    report.could_not_check = "the current directory cannot be read";
    return report;
  }
  Station station;
  station.options = options;
  station.run.platform = &platform;
  station.run.files = &files;
  station.run.command_tail = options.command_tail;
  // A section whose check fails is still reported, by its title, and the check goes on with
  // the next: the report of a check that could not be made whole keeps every section.
  auto build = [&](const char* key, const char* title, auto builder) {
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
  };
  report.sections.push_back(build("command_line", "Command line", BuildCommandLineSection));
  report.server = station.base_name;
  report.sections.push_back(build("setup", "Setup file", BuildSetupSection));
  // The split table names the hold files of the files section, which the report shows first.
  Section split_table = build("split_table", "Split table", BuildSplitTableSection);
  report.sections.push_back(build("files", "Files of a run", BuildFilesSection));
  report.sections.push_back(std::move(split_table));
  report.sections.push_back(build("database", "Database", BuildDatabaseSection));
  for (const Section& section : report.sections) {
    for (const Finding& finding : section.findings) {
      if (finding.severity == Severity::kProblem) station.problems_before.push_back(finding.text);
    }
  }
  report.sections.push_back(build("requests", "Request file", BuildRequestsSection));
  report.sections.push_back(build("callbook", "Callbook", BuildCallbookSection));
  report.sections.push_back(build("glue", "BBS glue", BuildGlueSection));
  return report;
}

}  // namespace talvorin
