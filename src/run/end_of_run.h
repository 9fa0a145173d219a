// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The two ends of a run that delete the request file: the error trap after an execution
// error, with its entry in ERROR.LOG, and the normal end.

#ifndef TALVORIN_RUN_END_OF_RUN_H_
#define TALVORIN_RUN_END_OF_RUN_H_

#include <string>

#include "context/server_context.h"

namespace talvorin {

inline constexpr char kErrorLogFile[] = "ERROR.LOG";

// Flushes everything the run wrote (reply file, hold files, activity log, ERROR.LOG,
// ROTATE.TRL and their directories) to stable storage, so that a power cut after the request
// file is deleted cannot lose the answers. Never raises.
void SyncRunOutput(const ServerContext& ctx);

// The explanation shown and logged for an error number.
std::string ErrorExplanation(int number, const std::string& last_file_opened);

// Records the error in ERROR.LOG (five lines), shows it, deletes the request file and puts the
// cursor back. Never raises: a failure inside it skips the step that failed.
void ErrorTrap(ServerContext& ctx, int number);

// The normal end: removes an activity log shorter than 60 bytes, deletes the request file and
// puts the cursor back. Raises on failure, for the error trap.
void EndOfRun(ServerContext& ctx);

}  // namespace talvorin

#endif  // TALVORIN_RUN_END_OF_RUN_H_
