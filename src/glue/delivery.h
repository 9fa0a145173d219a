// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Delivery into the BBS's import file, the way every reply reaches the BBS: talvorin's NAME.OUT
// is staged (renamed to .NAME.stage), the delivery is recorded in the stage's journal
// (glue/journal.h), the stage goes into the import file under its locks (glue/lock_files.h),
// and only then is the stage removed. A run killed anywhere on the way leaves the stage and
// its journal, which the next run settles, so a reply reaches the BBS exactly once.

#ifndef TALVORIN_GLUE_DELIVERY_H_
#define TALVORIN_GLUE_DELIVERY_H_

#include <string>

#include "glue/glue_run.h"

namespace talvorin::glue {

// Puts stage file `stage` (in the current directory) into the import file exactly once and
// removes it; a stage that is missing is delivered already. False, keeping the stage for a
// later run, with `why` set, when the import file cannot be had (in kRename: also while an
// import file that the BBS has not taken in yet stands, after the lock wait).
bool Deliver(GlueRun& run, const std::string& stage, ImportMode mode, std::string* why);

// After talvorin: NAME.OUT becomes the stage once NAME.IN is gone and no earlier stage waits,
// less the replies beyond the daily bound of their address (glue/reply_bound.h); each reply is
// in exactly one of these places at any moment. False when it cannot be staged now.
bool StageReplies(GlueRun& run, const std::string& name);

// The staged replies of server NAME, then whatever NAME.OUT talvorin has finished since. False,
// logged, when replies wait for the next run.
bool DeliverReplies(GlueRun& run, const std::string& name, ImportMode mode);

// The hold files that talvorin-deliver staged here (.hold.FILE.stage) and could not deliver:
// false when one still cannot be.
bool DeliverStagedHoldFiles(GlueRun& run, ImportMode mode);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_DELIVERY_H_
