// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The BBS's lock files (mail.lck beside mail.in), which the BBS honours while one exists, and
// the import file held under them. A glue run writes its process id, that process's start
// time, the boot id and the journal of the delivery it makes into the lock file it takes, so
// that any later run can tell a lock of a glue run that is gone, and settle its delivery.

#ifndef TALVORIN_GLUE_LOCK_FILES_H_
#define TALVORIN_GLUE_LOCK_FILES_H_

#include <string>

#include "glue/glue_run.h"

namespace talvorin::glue {

// Who holds a lock file: a glue run that is gone, a live holder, or another program that left
// it longer ago than the BBS allows.
enum class LockHolder { kDeadGlue, kHeld, kAbandoned };

// Who holds `lock_file`; a dead glue run's journal, when it names one, to `journal`.
LockHolder HolderOf(GlueRun& run, const std::string& lock_file, std::string* journal);

// Creates `lock_file` exclusively, naming `journal` ("-" for none), waiting at most `wait`
// seconds while another program holds it. A lock left by a dead glue run is removed, after the
// delivery it was making is settled; another program's, once abandoned. False with `why` set
// when it cannot be had.
bool TakeLockFile(GlueRun& run, const std::string& lock_file, const std::string& journal,
                  double wait, std::string* why);
// Removes `lock_file` when this run holds it (empty: none).
void DropLockFile(GlueRun& run, const std::string& lock_file);

// Holds the import file for a delivery recorded in `journal` ("-" for none): the flock of its
// directory, then the BBS's lock file. A server hook waits for neither beyond its budget: the
// BBS waits for it, so what it cannot deliver at once waits for a later run. False with `why`
// set, and nothing held, when it cannot be had.
bool LockImport(GlueRun& run, const std::string& journal, std::string* why);
void UnlockImport(GlueRun& run);

// Removes a lock left on the import file by a dead glue run (or another program's, after an
// hour), whatever else this run has to do, so that the BBS goes on importing. A lock that is
// held is left alone without waiting.
void ClearStaleImportLock(GlueRun& run);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_LOCK_FILES_H_
