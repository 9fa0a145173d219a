// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/end_of_run.h"

#include <cstdint>
#include <vector>

#include "context/execution_error.h"
#include "intake/read_request.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "reply/progress_file.h"
#include "reply/reply_file.h"
#include "run/activity_log.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr int64_t kSmallestKeptLog = 60;

// Runs one step of the trap; whatever it throws stops that step only. True when it went through.
template <typename Action>
bool Step(const Action& action) noexcept {
  try {
    action();
    return true;
  } catch (...) {
    return false;
  }
}

// The five lines of an error-log entry.
std::vector<std::string> ErrorLogEntry(const ServerContext& ctx, int number,
                                       const std::string& explanation) {
  std::vector<std::string> lines = {"*** Talvorin *** Execution error #" + NumberText(number),
                                    explanation, ctx.log_entry};
  if (!ctx.last_file_opened.empty()) lines.push_back("Last file opened " + ctx.last_file_opened);
  lines.push_back(std::string(66, '-'));
  return lines;
}

// Appends the entry to ERROR.LOG; an entry that fails part way is taken back.
void WriteErrorLog(ServerContext& ctx, const std::vector<std::string>& lines) {
  OutputGuard guard(ctx, kErrorLogFile);
  TextWriter log(kErrorLogFile);
  for (const std::string& line : lines) log.WriteLine(line);
  guard.Commit(log);
}

// Deletes the request file, and then its progress file, while the run still holds its lock on
// it. A name that no longer names the locked file holds a new request file, which is the next
// run's to answer; the progress file about the old one stays for that run to drop.
void DeleteRequestFile(ServerContext& ctx) {
  if (ctx.request_lock && !ctx.request_lock->Names(ctx.request_file)) return;
  DeleteFile(ctx.request_file);
  DropProgress(ctx);
}

// Keeps the requests from `from` to the end of the request file, as they stand, in the failed
// requests file, then deletes the request file. When either fails, the failed requests file is
// cut back, the request file stays, and the step raises; once the request file is gone, the kept
// requests stay whatever else happens.
void KeepFailedRequests(ServerContext& ctx, int64_t from) {
  if (from < 0 || from >= FileLength(ctx.request_file)) return DeleteRequestFile(ctx);
  const std::string name = FailedRequestsName(ctx);
  OutputGuard guard(ctx, name);
  AppendFileTail(ctx.request_file, from, name);
  DeleteRequestFile(ctx);
  guard.Commit();
}

}  // namespace

std::string FailedRequestsName(const ServerContext& ctx) {
  return ResolvePath(ctx.request_file) + ".failed";
}

int64_t FirstUnansweredRequest(const ServerContext& ctx) {
  const RequestPlace& place = ctx.place;
  if (place.header_at >= 0) return place.header_at;
  if (!place.searched) return 0;
  try {
    TextReader requests(ctx.request_file);
    requests.Seek(place.next);
    std::string call;
    int64_t header_at;
    return FindNextHeader(requests, place.inside_message, &call, &header_at) ? header_at : -1;
  } catch (...) {
    // The rest cannot be searched (the error may be the request file's own): all that was not
    // yet read is kept.
    return place.next;
  }
}

void SyncRunOutput(const ServerContext& ctx) {
  std::vector<std::string> names;
  for (const OutputMark& mark : ctx.outputs) names.push_back(mark.name);
  const std::string& prefix = ctx.setup.directory_prefix;
  names.insert(names.end(), {kErrorLogFile, prefix + "ROTATE.TRL", ".", prefix.empty() ? "." : prefix});
  if (!ctx.progress_name.empty()) names.push_back(ctx.progress_name);
  for (const std::string& name : names) {
    try {
      SyncFile(name);
    } catch (...) {
      // A file that cannot be flushed was written all the same; deleting the request file
      // is still the right end.
    }
  }
}

std::string ErrorExplanation(int number, const std::string& last_file_opened) {
  // The texts stand as sysops know them from ERROR.DOC, odd blanks and parenthesis included.
  switch (number) {
    case kErrOutOfStringSpace:
      return "System out of STRING SPACE";
    case kErrBadFileName:
      return "(Bad Filename.ext, Check for trailing\\ in Talvoset.cfg";
    case kErrPathNotFound:
      return "Path not found, check Talvoset.cfg";
    case kErrFileNotFound:
      return "File not found, system can't find requested Filename.ext";
    case kErrBadFileNumber:
      return "Bad Filename.ext  or number";
    case kErrOutOfMemory:
      return "Out of memory error ! try & re-configure system or lower tasks ";
    case kErrInputPastEnd:
      return "Input past end of file " + last_file_opened;
    default:
      return "See ERROR.DOC for this number " + NumberText(number);
  }
}

void ErrorTrap(ServerContext& ctx, int number) {
  // Each step on its own: a step that fails (ERROR.LOG that cannot be written, memory that has
  // run out) is passed over and the trap goes on, never entering itself again.
  Platform& platform = *ctx.platform;
  std::string explanation;
  Step([&] { explanation = ErrorExplanation(number, ctx.last_file_opened); });
  Step([&] { platform.Bell(); });
  // The requests without a complete reply, from the first of them on, are kept before the
  // request file goes; what came before is answered. A killed trap's successor goes on from
  // there too.
  int64_t keep_from = -1;
  Step([&] {
    keep_from = FirstUnansweredRequest(ctx);
    ctx.place = RequestPlace{keep_from >= 0 ? keep_from : FileLength(ctx.request_file), false, -1,
                             true};
    SaveProgress(ctx);
  });
  std::vector<std::string> entry;
  Step([&] { entry = ErrorLogEntry(ctx, number, explanation); });
  const bool recorded = !entry.empty() && Step([&] { WriteErrorLog(ctx, entry); });
  // Once on record, the entry stays, whatever becomes of the rest of the run's files.
  if (recorded) Step([&] { SaveProgress(ctx); });
  Step([&] {
    platform.WriteText("", true);
    platform.WriteText("*** Talvorin ***  Execution ERROR #" + NumberText(number), true);
    platform.WriteText(explanation, true);
    // A report that the error was recorded when it was not would leave the sysop nothing.
    platform.WriteText(recorded ? "Recorded in ERROR.LOG  see ERROR.DOC for added help"
                                : "Not recorded: ERROR.LOG cannot be written",
                       true);
    if (!ctx.last_file_opened.empty()) {
      platform.WriteText("Last file opened was " + ctx.last_file_opened, true);
    }
  });
  if (!recorded) {
    Step([&] {
      for (const std::string& line : entry) platform.WriteDiagnostic("talvorin: " + line);
    });
  }
  if (IsGreater(ctx.request_file, " ")) {
    SyncRunOutput(ctx);
    Step([&] { KeepFailedRequests(ctx, keep_from); });
  }
  Step([&] { platform.MoveCursor(ctx.saved_row, ctx.saved_column); });
}

void EndOfRun(ServerContext& ctx) {
  const std::string log = ActivityLogName(ctx);
  if (FindFile(log)) {
    ctx.last_file_opened = log;
    TextReader probe(log);
    if (FileLength(log) < kSmallestKeptLog) {
      probe.Close();
      DeleteFile(log);
    }
  }
  SyncRunOutput(ctx);
  // Bytes that reached the request file after its last read are not deleted unanswered: the
  // file and its progress stay, and the next run goes on from there.
  if (!ctx.request_lock || ctx.request_lock->Length() <= ctx.request_read) DeleteRequestFile(ctx);
  ctx.platform->MoveCursor(ctx.saved_row, ctx.saved_column);
}

}  // namespace talvorin
