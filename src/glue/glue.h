// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The BBS glue: talvorin-serve (the server hook a BBS runs per message, and the finishing run
// of cron or a timer), talvorin-batch (export file in, import file out, for cron or a timer)
// and talvorin-deliver (hold files handed to the BBS).
//
// Files a glue run keeps in a server directory (NAME is the server name, for instance ZORDAX):
//   NAME.IN           requests for talvorin; talvorin deletes it when done. Requests are only
//                     ever appended to it, under its flock.
//   NAME.IN.progress  talvorin's own record of a run in progress: a killed run is simply run
//                     again and goes on where it stopped.
//   NAME.OUT          talvorin's replies, until they are staged.
//   .NAME.queue       requests a server hook took while talvorin was at work on NAME.IN;
//                     NAME.IN once that is answered.
//   .NAME.stage       replies taken from NAME.OUT, on their way to the BBS.
//   .NAME.journal     the state of that delivery, so a run that finds it knows whether the
//                     replies reached the import file.
//   .NAME.deaths      how often talvorin died on NAME.IN without progress.
//   .NAME.notice-CAUSE  when the sysop was last told about CAUSE.
// and, for the sysop, the requests kept out of the way:
//   NAME.IN.failed    kept by talvorin after an execution error (ERROR.LOG).
//   NAME.IN.crashed   kept by the glue after talvorin died on them 3 times.
//   NAME.IN.kept      kept by the glue: addressed to another server.
// Each is fed back by naming it to talvorin-serve or talvorin-batch.

#ifndef TALVORIN_GLUE_GLUE_H_
#define TALVORIN_GLUE_GLUE_H_

#include <string>
#include <vector>

#include "glue/system.h"

namespace talvorin::glue {

// The programs, from their arguments (args[0] the name they run under), on a machine. Each
// returns its exit status. talvorin-serve is glue/serve.cc, talvorin-batch glue/batch.cc,
// talvorin-deliver glue/hold_files.cc.
int ServeMain(const System& system, const std::vector<std::string>& args);
int BatchMain(const System& system, const std::vector<std::string>& args);
int DeliverMain(const System& system, const std::vector<std::string>& args);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_GLUE_H_
