// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The program: the command line turned into a run on the Linux platform.

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "callbook/resident_callbook.h"
#include "platform/linux_file_system.h"
#include "platform/linux_platform.h"
#include "platform/run_files.h"
#include "run/run_server.h"
#include "run/usage.h"
#include "version.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(talvorin::kUsageText, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts(talvorin::kBanner);
    return 0;
  }
  // A closed screen pipe must not end a run half-way: writes to it simply fail.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor a file-size limit: the write fails instead, and the reply it cut short is taken back.
  std::signal(SIGXFSZ, SIG_IGN);
  // Every request builds its reply and reads its files in fresh blocks of up to a few hundred
  // KiB. Freed, they are kept for the next request instead of going back to the system and
  // coming back as fresh zeroed pages each time; a few MiB at most stay held so.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  // A scheduler may rely on the exit status: it is 0 whatever happens (even memory running out
  // before the run could start).
  try {
    talvorin::RunContext run;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) run.command_tail += ' ';
      run.command_tail += argv[i];
    }
    talvorin::LinuxFileSystem linux_files;
    std::unique_ptr<talvorin::FileSystem> wrapped = talvorin::WrapFilesForRun(linux_files);
    talvorin::FileSystem& files = wrapped ? *wrapped : linux_files;
    talvorin::LinuxPlatform platform;
    talvorin::InstalledCallbook callbook(files, platform);
    platform.Install(callbook);
    run.platform = &platform;
    run.files = &files;
    talvorin::RunServer(run);
  } catch (...) {
  }
  return 0;
}
