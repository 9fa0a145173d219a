// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Taking requests in from the BBS's export file (talvorin-batch): export file ->
// EXPORT.talvorin-taken (renamed aside, beside it) -> .NAME.export (the copy, in the form
// talvorin reads) -> NAME.IN. A BBS may append to its export file without a lock and in several
// writes: after the rename it starts a new export file, and what it was writing goes on into
// the file set aside, which is copied only once no process holds it open for writing. The copy
// is made before the file set aside is deleted, with its identity noted in .NAME.export.src,
// so that a run killed in between deletes that same file instead of taking it twice.

#ifndef TALVORIN_GLUE_EXPORT_FILE_H_
#define TALVORIN_GLUE_EXPORT_FILE_H_

#include <string>

#include "glue/glue_run.h"

namespace talvorin::glue {

// Sets export file `export_file` (none when empty) aside under its lock file `lock_file` (none
// when empty), copies it whole to .NAME.export (waiting for its writers at most the lock wait)
// and deletes it, or finishes what a killed run left of that. False when it is left for a
// later run.
bool TakeExport(GlueRun& run, const std::string& name, const std::string& export_file,
                const std::string& lock_file);

// .NAME.export onto the end of NAME.IN, in place (talvorin's progress file names NAME.IN by
// its identity), once the export file it copies is gone. .NAME.merge holds NAME.IN's length
// before the merge; a run that finds NAME.IN already that much longer knows the merge
// happened. False when the copy is kept for a later run.
bool MergeExport(GlueRun& run, const std::string& name);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_EXPORT_FILE_H_
