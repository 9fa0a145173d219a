// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The log report: the command line turned into tallies of the server directories' logs, and the
// report in the form asked for, on standard output.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_names.h"
#include "glue/settings.h"
#include "platform/linux_file_system.h"
#include "report/figures.h"
#include "report/report_usage.h"
#include "report/server_directory.h"
#include "text/text.h"
#include "version.h"

namespace {

// Hands back the exit code, so that main can print the problem and leave in one return statement.
// The message goes to stderr, as stdout carries the report.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "talvorin-report: %s (see talvorin-report --help)\n", problem.c_str());
  return talvorin::kExitCouldNotReport;
}

// A call or address a message can be sent to: printable, without blanks.
bool IsAddress(std::string_view to) {
  if (to.empty() || to.size() > 40) return false;
  for (char c : to) {
    // Compared as unsigned, since a byte of 0x80 or more would be negative where char is signed,
    // and would be refused as a blank for the wrong reason.
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Options are read first, then checked against each other, then the logs are counted, and only
// then is the report rendered. The period has to be set before counting, because entries outside
// it are dropped as they are read.
int main(int argc, char** argv) {
  talvorin::Tallies tallies;
  std::string server = talvorin::kDefaultServer;
  bool server_given = false;
  std::string format = "text";
  std::string bulletin_to;
  bool all = false;
  std::vector<std::string> logs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(talvorin::kReportUsageText, stdout);
      return talvorin::kExitReported;
    } else if (arg == "--version") {
      std::printf("talvorin-report (%s)\n", talvorin::kBanner);
      return talvorin::kExitReported;
    } else if (arg == "--since" || arg == "--until") {
      // 0 stands for a missing value as well as a date that ParseDate turns down. It could not
      // pass as a date anyway: in Period, 0 means no limit.
      const int date = has_value ? talvorin::ParseDate(argv[i + 1]) : 0;
      if (date == 0) return Usage(std::string(arg) + " needs a date, YYYY-MM-DD");
      (arg == "--since" ? tallies.period.since : tallies.period.until) = date;
      ++i;
    } else if (arg == "--server") {
      if (!has_value || !IsAddress(argv[i + 1])) return Usage("--server needs a server name");
      server = talvorin::UpperCase(argv[++i]);
      server_given = true;
    } else if (arg == "--format") {
      // A missing value becomes an empty format, which the test below refuses with the same
      // message as a wrong one.
      format = has_value ? argv[++i] : "";
      if (format != "text" && format != "html" && format != "json") {
        return Usage("--format is text, html or json");
      }
    } else if (arg == "--bulletin") {
      if (!has_value || !IsAddress(argv[i + 1])) {
        return Usage("--bulletin needs the call or address to send the report to");
      }
      bulletin_to = argv[++i];
    } else if (arg == "-a") {
      all = true;
    } else if (arg == "--") {
      // Everything after "--" is a log name, even one that begins with a hyphen. The loop uses up
      // the arguments, so the outer one ends too.
      for (++i; i < argc; ++i) logs.push_back(argv[i]);
    } else if (arg.starts_with("-") && arg != "-") {
      return Usage("unknown option " + std::string(arg));
    } else {
      logs.push_back(argv[i]);
    }
  }
  // Checked after the loop, so the order of the options does not matter.
  if (!bulletin_to.empty() && format != "text") return Usage("--bulletin carries the text report");
  if (all && !logs.empty()) return Usage("-a reads the logs of the server directories, not LOG");
  // Both ends must be given: with --since alone, until is still 0 and any date would be greater.
  // Equal dates pass and count that single day.
  if (tallies.period.since != 0 && tallies.period.until != 0 &&
      tallies.period.since > tallies.period.until) {
    return Usage("--since is after --until");
  }
  try {
    if (all) {
      const char* conf = std::getenv("TALVORIN_GLUE_CONF");
      const std::filesystem::path here = std::filesystem::current_path();
      for (const talvorin::ServerDirectory& directory : talvorin::GlueServerDirectories(
               talvorin::glue::SettingsFileName(conf != nullptr ? conf : ""),
               server_given ? server : "")) {
        // A file system of its own for each directory: it keeps listings by relative name.
        std::filesystem::current_path(here);
        // A relative path is resolved from `here`, restored just above; otherwise the second
        // directory would be looked for inside the first.
        std::filesystem::current_path(directory.path);
        talvorin::LinuxFileSystem files;
        talvorin::CountServerDirectory(files, directory.server, {}, tallies);
      }
      std::filesystem::current_path(here);
    } else {
      talvorin::LinuxFileSystem files;
      talvorin::CountServerDirectory(files, server, logs, tallies);
    }
    const talvorin::Figures figures = talvorin::ComputeFigures(tallies);
    std::string out;
    if (!bulletin_to.empty()) {
      out = talvorin::RenderBulletin(tallies, figures, bulletin_to);
    } else if (format == "html") {
      out = talvorin::RenderHtml(tallies, figures);
    } else if (format == "json") {
      out = talvorin::RenderJson(tallies, figures);
    } else {
      out = talvorin::RenderText(tallies, figures);
    }
    // The report is complete in memory before a byte is written, so an exception while rendering
    // leaves no half report. The flush is tested too, because fwrite may only fill the buffer and
    // a full disk then shows at the flush.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "talvorin-report: the report could not be written: %s\n",
                   std::strerror(errno));
      return talvorin::kExitCouldNotReport;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "talvorin-report: could not report: %s\n", error.what());
    return talvorin::kExitCouldNotReport;
  }
  return talvorin::kExitReported;
}
