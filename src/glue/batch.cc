// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// talvorin-batch: the BBS's export file in, its import file out, for cron or a timer.

#include <map>

#include "files/file_names.h"
#include "glue/command_line.h"
#include "glue/delivery.h"
#include "glue/export_file.h"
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

const char kBatchUsage[] =
    "Usage: talvorin-batch [-n NAME] [-d DIR] [-e EXPORT] [-i IMPORT] [FILE...]\n"
    "       talvorin-batch -a [-d DIR] [-e EXPORT] [-i IMPORT]\n"
    "Moves the BBS's export file into NAME.IN, runs talvorin, and puts the replies\n"
    "into the BBS's import file. Each FILE (requests kept aside earlier) is added\n"
    "to NAME.IN first.\n"
    "  -n NAME    the server name (default TALVORIN_SERVER, else ZORDAX)\n"
    "  -a         every server under DIR\n"
    "  -d DIR     TALVORIN_DIR: the server directory, or the directory that holds\n"
    "             one directory per server\n"
    "  -e EXPORT  TALVORIN_EXPORT: the BBS's export file; %n stands for the server\n"
    "             name in lower case, %N in upper case\n"
    "  -i IMPORT  TALVORIN_IMPORT: the BBS's import file\n"
    "  -h, --help this text\n"
    "Settings come from the environment and /etc/talvorin/glue.conf;\n"
    "see talvorin-batch(8).\n";

// One server, with its directory the current one.
void BatchOne(GlueRun& run, const std::string& name, std::string export_file,
              const std::vector<std::string>& files) {
  if (!LockServerDir(run)) return;
  // A name of ZORDAX turns "out/%n.%N" into "out/zordax.ZORDAX". This has to come before the
  // lock's name is worked out, as that is derived from the finished path.
  export_file = ReplaceAll(ReplaceAll(export_file, "%n", LowerCase(name)), "%N", name);
  // Without an export file the lock name stays empty too, which also skips the check for a stale
  // lock below.
  std::string lock_file = export_file.empty()
                              ? std::string()
                              : run.bbs->LockFileFor(export_file, run.settings.export_lock.value);
  CleanTemporaries(run);
  ClearStaleImportLock(run);
  // The export file's lock, when a glue run that died left it.
  if (!lock_file.empty() && run.files.Exists(lock_file) &&
      HolderOf(run, lock_file, nullptr) == LockHolder::kDeadGlue) {
    // Only a lock whose holder is a dead glue run gets here; one with any other holder stays in
    // place.
    Log(run, "removed the lock " + lock_file + " left by a glue run that died");
    run.files.RemovePath(lock_file);
  }
  // Replies still waiting from before go out ahead of new work. When the staged hold files fail,
  // DeliverReplies is not tried, and the false result also holds back the delivery after Answer;
  // requests are still taken in and answered.
  bool delivered = DeliverStagedHoldFiles(run, ImportMode::kRename) &&
                   DeliverReplies(run, name, ImportMode::kRename);
  for (const std::string& file : files) {
    if (run.files.IsFile(file))
      TakeIn(run, name, file);
    else
      Log(run, name + ": no request file " + file);
  }
  // The first merge must succeed before another export is taken, and the second runs only when
  // TakeExport returned true. Answer follows whatever came of either.
  if (MergeExport(run, name) && TakeExport(run, name, export_file, lock_file))
    MergeExport(run, name);
  Answer(run, name);
  if (delivered) DeliverReplies(run, name, ImportMode::kRename);
  ReportKept(run, name);
  // Every path that got the lock comes through here, unless something raises: no step above
  // returns early.
  UnlockServerDir(run);
}

// -d, -e and -i over the settings; the directory and the import file made absolute.
void TakeOptions(GlueRun& run, std::map<char, std::string>& options, const std::string& base) {
  RunSettings& settings = run.settings;
  if (options.count('d')) settings.dir = {options['d'], kFromCommandLine};
  if (options.count('e')) settings.export_file = {options['e'], kFromCommandLine};
  if (options.count('i')) settings.import = {options['i'], kFromCommandLine};
  // A setting with no source keeps its value as it stands. With a base of /srv, "-d bbs" becomes
  // /srv/bbs. The export file is left out here because BatchMain makes its own absolute copy.
  for (Setting* setting : {&settings.import, &settings.dir})
    if (!setting->source.empty()) setting->value = Absolute(base, setting->value);
}

}  // namespace

int BatchMain(const System& system, const std::vector<std::string>& args) {
  GlueRun run(system, "talvorin-batch");
  StartGlueRun(run);
  std::map<char, std::string> options;
  std::vector<std::string> operands;
  int status = 0;
  if (!TakeCommandLine(args, "n:d:e:i:ah", kBatchUsage, &options, &operands, &status))
    return status;
  // Taken before any server directory is entered: relative names on the command line are meant
  // from where the program was started, and would point elsewhere afterwards.
  const std::string base = run.files.CurrentDirectory();
  TakeOptions(run, options, base);
  std::vector<std::string> files;
  for (const std::string& operand : operands) files.push_back(Absolute(base, operand));
  // Any %n or %N is still in this path; BatchOne fills it in for each server from its own copy.
  std::string export_file = Absolute(base, run.settings.export_file.value);
  if (options.count('a')) {
    for (const std::string& name : AllServers(run)) {
      // The server before left its own directory current, so each turn goes back to the base
      // first. A server that cannot be entered is passed over and the others still run.
      if (run.files.EnterDirectory(base) && EnterServerDir(run, name))
        BatchOne(run, name, export_file, {});
    }
    return 0;
  }
  // Without -n this gives an empty string, and the setting, then the built-in default, takes its
  // place. Upper case is applied last, so it covers all three sources.
  std::string name = options['n'];
  if (name.empty()) name = run.settings.server.value;
  if (name.empty()) name = kDefaultServer;
  name = UpperCase(name);
  if (EnterServerDir(run, name)) BatchOne(run, name, export_file, files);
  return 0;
}

}  // namespace talvorin::glue
