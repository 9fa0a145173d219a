// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The activity log TALVO.LOG, one entry per request, and the status line that shows the run's
// progress on the screen.

#ifndef TALVORIN_RUN_ACTIVITY_LOG_H_
#define TALVORIN_RUN_ACTIVITY_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "context/run_context.h"

namespace talvorin {

// The fixed texts of TALVO.LOG, which sysops and their log readers go by (its heading's send
// line and the line after every entry stand in files/fixed_lines.h): the start of the heading's
// second line (the date and time follow), the entry of a run that had too little memory to
// start, and the two parts of the entry of a run that began a killed run's request file again
// from its start, around the request file's name.
inline constexpr std::string_view kLogTitle = "TALVO log >";
inline constexpr std::string_view kLowMemoryEntry =
    "*** Talvorin aborted, not enough memory available try re-booting system";
inline constexpr std::string_view kRestartEntryStart = "*** Talvorin restarted ";
inline constexpr std::string_view kRestartEntryEnd =
    " at its beginning: not proven the file a killed run left";

enum class StatusForm { kOpening, kRequest, kClosing };

// The characters of a status line: the opening and closing lines name the banner and the free
// memory; the request line shows a log entry, cut to fit.
std::string StatusLineText(StatusForm form, const std::string& banner, int64_t free_memory,
                           const std::string& entry);

// Makes sure the activity log exists: creates it with its three heading lines when no file of
// its name exists; an existing log is never opened for writing. A failure to create it raises.
void OpenActivityLog(RunContext& run);

// Appends an entry and the line of 66 hyphens to the activity log. When the append fails part
// way, the log is cut back to its length before the entry, and the error raised.
void AppendLogEntry(RunContext& run, const std::string& entry);

// Logs a request's (or the low-memory abort's) entry: keeps it, padded, in run.log_entry for the
// error log, also when the append then fails; appends it to the activity log; shows it on the
// status line. Raises when the append fails.
void LogRequest(RunContext& run, const std::string& entry);

// Appends the entry that a killed run's progress record holds as due and its log lacks (its
// request was answered), when that log is there. Raises when the append fails; the entry then
// stays due.
void LogEntryDue(RunContext& run);

// Shows a status line on row 24. The request form also keeps the padded entry in run.log_entry
// for the error log. Never raises for the screen's sake: a closed output is passed over.
void ShowStatusLine(RunContext& run, StatusForm form, const std::string& entry = "");

}  // namespace talvorin

#endif  // TALVORIN_RUN_ACTIVITY_LOG_H_
