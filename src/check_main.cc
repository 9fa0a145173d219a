// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The checker: the command line turned into a check of the server directory, and its report.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "callbook/resident_callbook.h"
#include "check/check_platform.h"
#include "check/check_usage.h"
#include "check/report_writer.h"
#include "check/station.h"
#include "platform/linux_file_access.h"
#include "platform/linux_file_system.h"
#include "platform/linux_platform.h"

namespace {

// The checker's options, which come first; the rest, from the first other argument or after
// "--", is the command line of talvorin, joined by blanks as a run joins it. False when the
// checker is to end at once, with `status`: --help, or an option it does not know.
bool ReadOptions(int argc, char** argv, talvorin::CheckOptions* options, bool* json, int* status) {
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(talvorin::kCheckUsageText, stdout);
      *status = talvorin::kExitNothingWrong;
      return false;
    }
    if (std::strcmp(argv[i], "--json") == 0) {
      *json = true;
    } else if (std::strcmp(argv[i], "--sender") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      options->sender = argv[++i];
    } else if (std::strcmp(argv[i], "--sender") == 0) {
      std::fputs("talvorin-check: --sender needs an address (CALL or CALL@HOMEBBS)\n", stderr);
      *status = talvorin::kExitCouldNotCheck;
      return false;
    } else {
      std::fprintf(stderr, "talvorin-check: unknown option %s (see talvorin-check --help)\n",
                   argv[i]);
      *status = talvorin::kExitCouldNotCheck;
      return false;
    }
  }
  for (; i < argc; ++i) {
    if (!options->command_tail.empty()) options->command_tail += ' ';
    options->command_tail += argv[i];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  talvorin::CheckOptions options;
  bool json = false;
  int status = 0;
  if (!ReadOptions(argc, argv, &options, &json, &status)) return status;
  try {
    // The files as a run of the program sees them; the checker only reads through them.
    talvorin::LinuxFileSystem files;
    talvorin::LinuxPlatform machine;
    talvorin::CheckPlatform platform(machine);
    // The checker changes nothing: it reads the callbook's index, and writes none. The callbook
    // takes its file from the environment the run gets, the glue's settings with it.
    talvorin::InstalledCallbook callbook(files, platform, false);
    machine.Install(callbook);
    talvorin::LinuxFileAccess access;
    talvorin::ReportWriter writer(
        json ? talvorin::ReportWriter::Form::kJson : talvorin::ReportWriter::Form::kText,
        [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
    status = talvorin::CheckStation(options, platform, files, access, writer);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return talvorin::kExitCouldNotCheck;
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "talvorin-check: could not check: %s\n", error.what());
    return talvorin::kExitCouldNotCheck;
  }
}
