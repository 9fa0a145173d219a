// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The two ends of a run that delete the request file: the error trap after an execution
// error, with its entry in ERROR.LOG, and the normal end.

#ifndef TALVORIN_RUN_END_OF_RUN_H_
#define TALVORIN_RUN_END_OF_RUN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "context/run_context.h"

namespace talvorin {

// Flushes everything the run wrote (reply file, hold files, activity log, ERROR.LOG,
// ROTATE.TRL, the progress file and their directories) to stable storage, so that a power cut
// after the request file is deleted cannot lose the answers. Never raises.
void SyncRunOutput(RunContext& run);

// The fixed texts of an ERROR.LOG entry, which sysops and their log readers go by: its first
// line begins with the heading (the number text follows), its fourth with the last file opened
// (the file's name follows); the line of hyphens ends it (files/fixed_lines.h).
inline constexpr std::string_view kErrorHeading = "*** Talvorin *** Execution error #";
inline constexpr std::string_view kLastFileOpened = "Last file opened ";
// The screen line of an execution error (the number text follows), by which the log report
// finds in the BBS glue's log, which keeps the screen, when an error happened.
inline constexpr std::string_view kErrorScreenHeading = "*** Talvorin ***  Execution ERROR #";

// The explanation shown and logged for an error number.
std::string ErrorExplanation(int number, const std::string& last_file_opened);

// Where the requests that got no complete reply begin in the request file: the header line of
// the request under way; before the request loop has begun, the start of the file; after a
// reply was complete, the next header that the request search finds from the current place.
// -1 when there is none. Reads the request file; never raises (a file that cannot be searched
// gives the current place).
int64_t FirstUnansweredRequest(RunContext& run);

// Records the error in ERROR.LOG (five lines; when that fails, shows so and writes the lines to
// standard error instead), shows it, keeps the requests without a complete reply in the failed
// requests file, and deletes the request file (only when they were kept, and while the run
// holds its lock on it) and the progress file; then puts the cursor back. Never raises: a
// failure inside it skips the step that failed.
void ErrorTrap(RunContext& run, int number);

// The normal end: removes an activity log shorter than 60 bytes, flushes what the run wrote and
// deletes the request file and the progress file, unless bytes reached the request file after
// its last read (they stay for the next run); puts the cursor back. Raises on failure, for the
// error trap.
void EndOfRun(RunContext& run);

}  // namespace talvorin

#endif  // TALVORIN_RUN_END_OF_RUN_H_
