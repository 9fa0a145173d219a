// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// talvorin-deliver: hold files (such as 800.OUT, which talvorin writes for a split policy)
// handed to the BBS as replies are delivered.

#include <cstdio>
#include <map>

#include "glue/command_line.h"
#include "glue/crash_points.h"
#include "glue/delivery.h"
#include "glue/glue.h"
#include "glue/glue_run.h"
#include "glue/glue_text.h"
#include "glue/server_directory.h"
#include "text/text.h"

namespace talvorin::glue {

namespace {

const char kDeliverUsage[] =
    "Usage: talvorin-deliver [-r] [-i IMPORT] HOLD-FILE...\n"
    "Appends each hold file (such as 800.OUT in a server directory) to the BBS's\n"
    "import file under the BBS's lock, and removes it.\n"
    "  -r         put it in as a new import file, made only where none stands,\n"
    "             each reply with a BID (as talvorin-batch does), not appended\n"
    "  -i IMPORT  TALVORIN_IMPORT: the BBS's import file\n"
    "  -h, --help this text\n"
    "Settings come from the environment and /etc/talvorin/glue.conf;\n"
    "see talvorin-deliver(8).\n";

// The talvorin runs over this directory that a progress record shows unfinished, by request
// file; empty when none is. A record whose request file is gone was left by a run killed
// between deleting the two, with every reply whole: it is removed, and holds nothing back.
std::string UnfinishedRuns(GlueRun& run) {
  std::string unfinished;
  for (const std::string& entry : run.files.ListDirectory(".")) {
    std::string upper = UpperCase(entry);
    if (entry[0] == '.' || !upper.ends_with(".IN.PROGRESS")) continue;
    const std::string request = entry.substr(0, entry.size() - 9);
    if (!run.files.Exists(request) && run.files.RemovePath(entry)) {
      Log(run, "removed " + run.files.CurrentDirectory() + "/" + entry +
                   ", left by a talvorin run killed after it had deleted " + request);
      continue;
    }
    if (!unfinished.empty()) unfinished += ' ';
    unfinished += request;
  }
  return unfinished;
}

// One hold file, in its own directory (which is locked against glue runs): first renamed to
// .hold.FILE.stage, then delivered as replies are, and only then gone.
bool DeliverHoldFile(GlueRun& run, const std::string& file, ImportMode mode) {
  const std::string stage = ".hold." + file + ".stage";
  const std::string here = run.files.CurrentDirectory();
  if (!LockServerDir(run)) return false;
  if (std::string unfinished = UnfinishedRuns(run); !unfinished.empty()) {
    Log(run, "a talvorin run over " + unfinished + " in " + here +
                 " is unfinished; run talvorin-serve or talvorin-batch for it first");
    return false;
  }
  std::string why;
  if (run.files.Exists(stage)) {
    if (!Deliver(run, stage, mode, &why)) {
      Log(run, "earlier hold file " + here + "/" + stage + " not delivered: " + why);
      return false;
    }
    if (!run.files.Exists(file)) {
      Log(run, "hold file " + here + "/" + file + " delivered to " + run.import.file +
                   " (an interrupted run's)");
      return true;
    }
  }
  if (!run.files.IsFile(file)) {
    Log(run, "no hold file " + here + "/" + file);
    return false;
  }
  if (!run.files.RenamePath(file, stage)) return false;
  run.files.SyncPath(".");
  CrashPoint(run, "after-stage");
  if (!Deliver(run, stage, mode, &why)) {
    Log(run, "hold file " + here + "/" + file + " not delivered: " + why + "; it waits as " +
                 stage + " for the next run");
    return false;
  }
  Log(run, "hold file " + here + "/" + file + " delivered to " + run.import.file);
  return true;
}

}  // namespace

int DeliverMain(const System& system, const std::vector<std::string>& args) {
  GlueRun run(system, "talvorin-deliver");
  StartGlueRun(run);
  ImportMode mode =
      run.settings.import_mode.value == "rename" ? ImportMode::kRename : ImportMode::kAppend;
  std::map<char, std::string> options;
  std::vector<std::string> operands;
  int status = 0;
  if (!TakeCommandLine(args, "ri:h", kDeliverUsage, &options, &operands, &status)) return status;
  if (options.count('r')) mode = ImportMode::kRename;
  if (options.count('i')) run.settings.import = {options['i'], kFromCommandLine};
  if (operands.empty()) {
    std::fputs(kDeliverUsage, stderr);
    return 2;
  }
  const std::string base = run.files.CurrentDirectory();
  if (!run.settings.import.source.empty())
    run.settings.import.value = Absolute(base, run.settings.import.value);
  for (const std::string& file : operands) {
    bool ok = run.files.EnterDirectory(base) && run.files.EnterDirectory(DirectoryOf(file)) &&
              DeliverHoldFile(run, BaseName(file), mode);
    UnlockServerDir(run);
    if (!ok) status = 1;
  }
  return status;
}

}  // namespace talvorin::glue
