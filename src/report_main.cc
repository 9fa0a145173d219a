// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The log report: the command line turned into tallies of the server directories' logs, and the
// report in the form asked for, on standard output.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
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

struct Options {
  talvorin::Period period;
  std::string server = talvorin::kDefaultServer;
  bool server_given = false;
  std::string format = "text";
  bool bulletin = false;
  talvorin::BulletinOptions bulletin_options;
  bool all = false;
  std::vector<std::string> logs;
};

// Hands back the exit code, so that main can print the problem and leave in one return statement.
// The message goes to stderr, as stdout carries the report.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "talvorin-report: %s (see talvorin-report --help)\n", problem.c_str());
  return talvorin::kExitCouldNotReport;
}

// A call, category or address a message can be sent to: printable, without blanks.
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

// The bulletin's CATEGORY or CATEGORY@DISTRIBUTION, upper-cased as the BBS keeps them.
bool ReadBulletinAddress(std::string_view to, talvorin::BulletinOptions& bulletin) {
  const size_t at = to.find('@');
  bulletin.category = talvorin::UpperCase(to.substr(0, at));
  bulletin.distribution =
      at == std::string_view::npos ? "" : talvorin::UpperCase(to.substr(at + 1));
  return IsAddress(bulletin.category) && bulletin.category.find('@') == std::string::npos &&
         (at == std::string_view::npos || (IsAddress(bulletin.distribution) &&
                                           bulletin.distribution.find('@') == std::string::npos));
}

// One option and, for those that take one, its value (null when none follows): what it sets in
// `options`, and how many arguments it took; nullopt with `*exit` set when the call ends here.
std::optional<int> ReadOption(std::string_view arg, const char* value, Options& options,
                              int* exit) {
  if (arg == "--help" || arg == "--version") {
    if (arg == "--help") std::fputs(talvorin::kReportUsageText, stdout);
    if (arg == "--version") std::printf("talvorin-report (%s)\n", talvorin::kBanner);
    *exit = talvorin::kExitReported;
  } else if (arg == "--since" || arg == "--until") {
    const int date = value != nullptr ? talvorin::ParseDate(value) : 0;
    if (date != 0) {
      (arg == "--since" ? options.period.since : options.period.until) = date;
      return 2;
    }
    *exit = Usage(std::string(arg) + " needs a date, YYYY-MM-DD");
  } else if (arg == "--server") {
    if (value != nullptr && IsAddress(value)) {
      options.server = talvorin::UpperCase(value);
      options.server_given = true;
      return 2;
    }
    *exit = Usage("--server needs a server name");
  } else if (arg == "--format") {
    options.format = value != nullptr ? value : "";
    if (options.format == "text" || options.format == "html" || options.format == "json") return 2;
    *exit = Usage("--format is text, html or json");
  } else if (arg == "--bulletin") {
    options.bulletin = true;
    if (value != nullptr && ReadBulletinAddress(value, options.bulletin_options)) return 2;
    *exit = Usage("--bulletin needs the category to send the report to, as ALL or ALL@WW");
  } else if (arg == "--calls") {
    options.bulletin_options.calls = true;
    return 1;
  } else if (arg == "-a") {
    options.all = true;
    return 1;
  } else {
    *exit = Usage("unknown option " + std::string(arg));
  }
  return std::nullopt;
}

// The command line read into `options`; an exit status when the call ends here.
std::optional<int> ReadCommandLine(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) options.logs.push_back(argv[i]);
    } else if (!arg.starts_with("-") || arg == "-") {
      options.logs.push_back(argv[i]);
    } else {
      int exit = 0;
      const std::optional<int> taken =
          ReadOption(arg, i + 1 < argc ? argv[i + 1] : nullptr, options, &exit);
      if (!taken) return exit;
      i += *taken - 1;
    }
  }
  if (options.bulletin && options.format != "text") {
    return Usage("--bulletin carries the text report");
  }
  if (options.bulletin_options.calls && !options.bulletin)
    return Usage("--calls goes with --bulletin");
  if (options.all && !options.logs.empty()) {
    return Usage("-a reads the logs of the server directories, not LOG");
  }
  if (options.period.since != 0 && options.period.until != 0 &&
      options.period.since > options.period.until) {
    return Usage("--since is after --until");
  }
  return std::nullopt;
}

// Counts the server directories of the options into `tallies`.
void CountDirectories(const Options& options, talvorin::Tallies& tallies) {
  const char* conf = std::getenv("TALVORIN_GLUE_CONF");
  const std::string glue_conf = talvorin::glue::SettingsFileName(conf != nullptr ? conf : "");
  std::string glue_log = talvorin::GlueLogFile(glue_conf);
  if (!glue_log.empty()) glue_log = std::filesystem::absolute(glue_log).string();
  if (!options.all) {
    talvorin::LinuxFileSystem files;
    talvorin::CountServerDirectory(files, options.server, options.logs, glue_log, tallies);
    return;
  }
  const std::filesystem::path here = std::filesystem::current_path();
  for (const talvorin::ServerDirectory& directory :
       talvorin::GlueServerDirectories(glue_conf, options.server_given ? options.server : "")) {
    // A file system of its own for each directory: it keeps listings by relative name.
    std::filesystem::current_path(here);
    std::filesystem::current_path(directory.path);
    talvorin::LinuxFileSystem files;
    talvorin::CountServerDirectory(files, directory.server, {}, glue_log, tallies);
  }
  std::filesystem::current_path(here);
}

std::string Render(const Options& options, const talvorin::Tallies& tallies) {
  const talvorin::Figures figures = talvorin::ComputeFigures(tallies);
  if (options.bulletin) return talvorin::RenderBulletin(tallies, figures, options.bulletin_options);
  if (options.format == "html") return talvorin::RenderHtml(tallies, figures);
  if (options.format == "json") return talvorin::RenderJson(tallies, figures);
  return talvorin::RenderText(tallies, figures, true);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> exit = ReadCommandLine(argc, argv, options)) return *exit;
  try {
    talvorin::Tallies tallies;
    tallies.period = options.period;
    CountDirectories(options, tallies);
    const std::string out = Render(options, tallies);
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
