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
  try {
    report.sections.push_back(BuildCommandLineSection(station));
    report.server = station.base_name;
    report.sections.push_back(BuildSetupSection(station));
    Section split_table = BuildSplitTableSection(station);  // names the hold files
    report.sections.push_back(BuildFilesSection(station));
    report.sections.push_back(std::move(split_table));
    report.sections.push_back(BuildDatabaseSection(station));
    for (const Section& section : report.sections) {
      for (const Finding& finding : section.findings) {
        if (finding.severity == Severity::kProblem) station.problems_before.push_back(finding.text);
      }
    }
    report.sections.push_back(BuildRequestsSection(station));
    report.sections.push_back(BuildCallbookSection(station));
  } catch (const ExecutionError& error) {
    report.could_not_check = "execution error " + ValueText(error.number) + " while checking";
  } catch (const std::bad_alloc&) {
    report.could_not_check = "out of memory";
  }
  return report;
}

}  // namespace talvorin
