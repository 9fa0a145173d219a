// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Taking requests in from the BBS's export file (talvorin-batch): export file -> .NAME.export
// (the copy) -> NAME.IN. The copy is made before the export file is deleted, with the export
// file's identity noted in .NAME.export.src, so that a run killed in between deletes that same
// export file instead of taking it twice. The BBS may have added messages to it since: then
// the copy is its beginning, and the copy grows to the whole file.

#ifndef TALVORIN_GLUE_EXPORT_FILE_H_
#define TALVORIN_GLUE_EXPORT_FILE_H_

#include <string>

#include "glue/glue_run.h"

namespace talvorin::glue {

// Copies export file `export_file` (none when empty) to .NAME.export under its lock file
// `lock_file` (none when empty) and deletes it, or finishes what a killed run left of that.
// False when it is left for a later run.
bool TakeExport(GlueRun& run, const std::string& name, const std::string& export_file,
                const std::string& lock_file);

// .NAME.export onto the end of NAME.IN, in place (talvorin's progress file names NAME.IN by
// its identity), once the export file it copies is gone. .NAME.merge holds NAME.IN's length
// before the merge; a run that finds NAME.IN already that much longer knows the merge
// happened. False when the copy is kept for a later run.
bool MergeExport(GlueRun& run, const std::string& name);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_EXPORT_FILE_H_
