// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The journal of a delivery into the import file. A delivery of stage file .X.stage is
// recorded in .X.journal (a record: a symbolic link's target where the file system has them,
// else a file), in one of the forms
//   append ID SIZE          the import file (ID, or "none") was SIZE bytes long just before
//                           the stage was appended to it;
//   create TMP-ID           the stage waits as the import file's name + ".talvorin-X.stage",
//                           to be renamed into place where no import file stands (a run of
//                           an earlier version wrote "rename TMP-ID ID SIZE" for the old
//                           import file and the stage, renamed over it: settled alike);
//   delivered               the stage is in the import file.
// Settling a journal, with the import file locked, tells which of these came true; any glue
// run that finds the lock of a dead run settles that run's journal before it removes the lock.

#ifndef TALVORIN_GLUE_JOURNAL_H_
#define TALVORIN_GLUE_JOURNAL_H_

#include <string>

#include "glue/glue_run.h"

namespace talvorin::glue {

// The journal of stage file .X.stage (.X.journal), and the stage of a journal.
std::string JournalOf(const std::string& stage);
std::string StageOf(const std::string& journal);

// Where a delivery as a new import file writes the stage: beside `import`, named for the
// stage.
std::string RenameTemporary(const std::string& import, const std::string& stage);

// What a journal says once settled: the stage is in the import file, or is to be delivered
// (afresh), or that cannot be told now (a file could not be read or changed: everything is
// left as it is for a later run).
enum class Settled { kDelivered, kRedo, kUnknown };

// Settles `journal` against `run.import.file`, which the run holds: a journal whose stage is in
// the import file becomes "delivered"; else it is removed, after a part of the stage that an
// append left is cut off, so the next delivery starts afresh (a temporary file of a delivery
// as a new file is removed after the journal). A journal whose stage is gone is of a delivery
// done (the stage goes only then): it is removed, and counts as delivered.
Settled Settle(GlueRun& run, const std::string& journal);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_JOURNAL_H_
