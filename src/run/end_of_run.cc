// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/end_of_run.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "files/text_reader.h"
#include "files/text_writer.h"
#include "intake/read_request.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "reply/file_appender.h"
#include "reply/progress_file.h"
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
std::vector<std::string> ErrorLogEntry(const RunContext& run, int number,
                                       const std::string& explanation) {
  std::vector<std::string> lines = {std::string(kErrorHeading) + NumberText(number), explanation,
                                    run.log_entry};
  if (!run.last_file_opened.empty()) {
    lines.push_back(std::string(kLastFileOpened) + run.last_file_opened);
  }
  lines.push_back(std::string(kLogSeparator));
  return lines;
}

// Appends the entry to ERROR.LOG; an entry that fails part way is taken back. It is tried
// also when the progress record cannot take its registration (the disk full, say).
void WriteErrorLog(RunContext& run, const std::vector<std::string>& lines) {
  Step([&] { MarkOutput(run, kErrorLogFile); });
  FileAppender log(run, kErrorLogFile);
  log.WriteLines(lines);
  log.Finish();
}

// Deletes the request file, and then its progress file, while the run still holds its lock on
// it. A name that no longer names the locked file holds a new request file, which is the next
// run's to answer; the progress file about the old one stays for that run to drop.
void DeleteRequestFile(RunContext& run) {
  if (run.request_lock) {
    const FileInfo named = run.files->Stat(run.request_file);
    if (!named.IsFile() || !(named.identity() == run.request_lock->identity())) return;
  }
  run.files->Delete(run.request_file);
  DropProgress(run);
}

// Keeps the requests from `from` to the end of the request file, as they stand, in the failed
// requests file, flushed with its directory, then deletes the request file. When either fails,
// the failed requests file is cut back, the request file stays, and the step raises; once the
// request file is gone, the kept requests stay whatever else happens.
void KeepFailedRequests(RunContext& run, int64_t from) {
  FileSystem& files = *run.files;
  if (from < 0 || from >= FileLength(files, run.request_file)) return DeleteRequestFile(run);
  const std::string name = FailedRequestsName(files.Resolve(run.request_file));
  int64_t before;
  {
    FileAppender failed(run, name);
    before = failed.length_before();
    std::unique_ptr<ReadableFile> requests = files.OpenForReading(run.request_file);
    std::string chunk(64 * 1024, '\0');
    for (size_t n; (n = requests->ReadAt(from, chunk.data(), chunk.size())) > 0;) {
      failed.Write(std::string_view(chunk.data(), n));
      from += static_cast<int64_t>(n);
    }
    failed.Finish();
  }
  try {
    files.Sync(name);
    // A new file is only safe once its directory entry is on the disk too.
    const std::string path = files.Resolve(name);
    const size_t slash = path.find_last_of('/');
    files.Sync(slash == std::string::npos ? "." : path.substr(0, slash + 1));
    DeleteRequestFile(run);
  } catch (const ExecutionError&) {
    // The requests stay in the request file: kept twice, they would be answered twice.
    files.Truncate(name, before);
    throw;
  }
}

}  // namespace

int64_t FirstUnansweredRequest(RunContext& run) {
  const RequestPlace& place = run.place;
  if (place.header_at >= 0) return place.header_at;
  if (!place.searched) return 0;
  try {
    TextReader requests(*run.files, run.request_file);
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

void SyncRunOutput(RunContext& run) {
  std::vector<std::string> names;
  for (const OutputMark& mark : run.progress.outputs) names.push_back(mark.name);
  const std::string& prefix = run.setup.directory_prefix;
  names.insert(names.end(),
               {kErrorLogFile, RotatingTrailerName(prefix), ".", prefix.empty() ? "." : prefix});
  if (!run.progress.name.empty()) names.push_back(run.progress.name);
  for (const std::string& name : names) {
    try {
      run.files->Sync(name);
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

void ErrorTrap(RunContext& run, int number) {
  // Each step on its own: a step that fails (ERROR.LOG that cannot be written, memory that has
  // run out) is passed over and the trap goes on, never entering itself again.
  Platform& platform = *run.platform;
  std::string explanation;
  Step([&] { explanation = ErrorExplanation(number, run.last_file_opened); });
  Step([&] { platform.Bell(); });
  // The requests without a complete reply, from the first of them on, are kept before the
  // request file goes; what came before is answered. A killed trap's successor goes on from
  // there too.
  int64_t keep_from = -1;
  Step([&] {
    keep_from = FirstUnansweredRequest(run);
    run.place = RequestPlace{keep_from >= 0 ? keep_from : FileLength(*run.files, run.request_file),
                             false, -1, true};
    SaveProgress(run);
  });
  std::vector<std::string> entry;
  Step([&] { entry = ErrorLogEntry(run, number, explanation); });
  const bool recorded = !entry.empty() && Step([&] { WriteErrorLog(run, entry); });
  // Once on record, the entry stays, whatever becomes of the rest of the run's files.
  if (recorded) Step([&] { SaveProgress(run); });
  Step([&] {
    platform.WriteText("", true);
    platform.WriteText(std::string(kErrorScreenHeading) + NumberText(number), true);
    platform.WriteText(explanation, true);
    // A report that the error was recorded when it was not would leave the sysop nothing.
    platform.WriteText(recorded ? "Recorded in ERROR.LOG  see ERROR.DOC for added help"
                                : "Not recorded: ERROR.LOG cannot be written",
                       true);
    if (!run.last_file_opened.empty()) {
      platform.WriteText("Last file opened was " + run.last_file_opened, true);
    }
  });
  if (!recorded) {
    Step([&] {
      for (const std::string& line : entry) platform.WriteDiagnostic("talvorin: " + line);
    });
  }
  if (IsGreater(run.request_file, " ")) {
    SyncRunOutput(run);
    Step([&] { KeepFailedRequests(run, keep_from); });
  }
  Step([&] { platform.MoveCursor(run.saved_row, run.saved_column); });
}

void EndOfRun(RunContext& run) {
  FileSystem& files = *run.files;
  const std::string log = ActivityLogName(run.setup.directory_prefix);
  // The log is the file last opened when its opening fails, or when there is one to open.
  std::string before = run.last_file_opened;
  run.last_file_opened = log;
  if (std::unique_ptr<ReadableFile> probe = files.OpenIfFound(log)) {
    const bool small = probe->opened().length() < kSmallestKeptLog;
    probe.reset();
    if (small) files.Delete(log);
  } else {
    run.last_file_opened = std::move(before);
  }
  SyncRunOutput(run);
  // Bytes that reached the request file after its last read are not deleted unanswered: the
  // file and its progress stay, and the next run goes on from there.
  if (!run.request_lock || run.request_lock->Length() <= run.request_read) DeleteRequestFile(run);
  run.platform->MoveCursor(run.saved_row, run.saved_column);
}

}  // namespace talvorin
