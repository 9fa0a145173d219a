// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// talvorin-serve: the server hook a BBS runs per message, and the finishing run of cron or a
// timer.

#include <map>

#include "files/file_names.h"
#include "glue/command_line.h"
#include "glue/delivery.h"
#include "glue/glue.h"
#include "glue/glue_run.h"
#include "glue/glue_text.h"
#include "glue/lock_files.h"
#include "glue/notices.h"
#include "glue/run_talvorin.h"
#include "glue/server_directory.h"
#include "glue/take_in.h"
#include "text/text.h"

namespace talvorin::glue {

namespace {

const char kServeUsage[] =
    "Usage: talvorin-serve [-n NAME] [FILE...]\n"
    "       talvorin-serve -a\n"
    "Answers the requests in each FILE (as the BBS writes them) as server NAME:\n"
    "adds them to NAME.IN in the server directory, runs talvorin, and appends the\n"
    "replies to the BBS's import file. Without FILE, finishes earlier work only.\n"
    "  -n NAME  the server name (default: the name this runs under, or under\n"
    "           its own name TALVORIN_SERVER, else ZORDAX)\n"
    "  -a       finish earlier work for every server under TALVORIN_DIR\n"
    "  -h, --help  this text\n"
    "Settings come from the environment and /etc/talvorin/glue.conf;\n"
    "see talvorin-serve(8).\n";

// Everything but taking requests in, with the server directory locked.
void ServeFinish(GlueRun& run, const std::string& name) {
  CleanTemporaries(run);
  ClearStaleImportLock(run);
  CheckRouteForm(run, name);
  if (DeliverStagedHoldFiles(run, ImportMode::kAppend) &&
      DeliverReplies(run, name, ImportMode::kAppend)) {
    Answer(run, name);
    DeliverReplies(run, name, ImportMode::kAppend);
  } else {
    Answer(run, name);
  }
  ReportKept(run, name);
}

// The server name, upper-cased: -n NAME, else the name this runs under (a link qth serves
// QTH), under its own name TALVORIN_SERVER, else ZORDAX.
std::string ServeName(GlueRun& run, const std::string& given, const std::string& invoked_as) {
  std::string name = given.empty() ? BaseName(invoked_as) : given;
  if (given.empty() && (name == "talvorin-serve" || name.starts_with("talvorin-serve."))) {
    name = run.settings.server.value;
    if (name.empty()) name = kDefaultServer;
  }
  return UpperCase(name);
}

// -a: earlier work finished for every server under TALVORIN_DIR.
int ServeAll(GlueRun& run, const std::string& base) {
  for (const std::string& name : AllServers(run)) {
    if (run.files.EnterDirectory(base) && EnterServerDir(run, name) && LockServerDir(run))
      ServeFinish(run, name);
    UnlockServerDir(run);
  }
  return 0;
}

// The BBS's request files first, before waiting for anything; files kept in the server
// directory itself (fed back by the sysop) to `later`, taken once no other run works here.
// The BBS's exit status: requests kept nowhere are kept by the BBS.
int TakeInFromBbs(GlueRun& run, const std::string& name, const std::string& base,
                  const std::vector<std::string>& operands, std::vector<std::string>* later) {
  int status = run.bbs->TakenStatus();
  for (const std::string& operand : operands) {
    std::string file = Absolute(base, operand);
    if (!run.files.IsFile(file)) {
      Log(run, name + ": no request file " + file);
    } else if (run.server_dir_ok && run.files.SameFile(DirectoryOf(file), ".")) {
      later->push_back(file);
    } else {
      // The BBS waits for this run: it waits for no lock, and leaves what it cannot deliver
      // now to the next run (cron or the timer).
      SetHook(run);
      if (!TakeIn(run, name, file)) status = run.bbs->KeepStatus();
    }
  }
  return status;
}

}  // namespace

int ServeMain(const System& system, const std::vector<std::string>& args) {
  GlueRun run(system, "talvorin-serve");
  StartGlueRun(run);
  std::map<char, std::string> options;
  std::vector<std::string> operands;
  int status = 0;
  if (!TakeCommandLine(args, "n:ah", kServeUsage, &options, &operands, &status)) return status;
  const std::string base = run.files.CurrentDirectory();
  if (options.count('a')) return ServeAll(run, base);
  const std::string name = ServeName(run, options['n'], args[0]);
  EnterServerDir(run, name);
  std::vector<std::string> later;
  status = TakeInFromBbs(run, name, base, operands, &later);
  if (!run.server_dir_ok || !LockServerDir(run)) return status;
  for (const std::string& file : later)
    if (!TakeIn(run, name, file)) status = run.bbs->KeepStatus();
  ServeFinish(run, name);
  return status;
}

}  // namespace talvorin::glue
