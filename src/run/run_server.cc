// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/run_server.h"

#include <memory>
#include <new>

#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "intake/handle_requests.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "reply/progress_file.h"
#include "run/activity_log.h"
#include "run/end_of_run.h"
#include "run/setup_file.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr int64_t kLeastFreeMemory = 10000;

// The run ends without reading a request; the request file stays for the next run.
void LowMemoryAbort(RunContext& run) {
  Platform& platform = *run.platform;
  platform.Bell();
  platform.WriteText(" Insufficient memory available, aborting ", true);
  LogRequest(run, std::string(kLowMemoryEntry));
  ShowStatusLine(run, StatusForm::kClosing);
  platform.MoveCursor(run.saved_row, run.saved_column);
}

void ServeRequests(RunContext& run) {
  // A run killed before it was through left its progress: what it wrote half is cut back, and
  // this run goes on where it stopped.
  LockedFile& request_file = *run.request_lock;
  const TakenUp taken_up = TakeUpProgress(run, request_file);
  if (!ReadSetupFile(run)) return;
  // Without a record, a message that the killed run left half written is found by its form.
  if (taken_up == TakenUp::kUnreadable) DropUnreadableProgress(run);
  ShowStatusLine(run, StatusForm::kOpening);
  OpenActivityLog(run);
  if (run.platform->FreeMemory() < kLeastFreeMemory) {
    LowMemoryAbort(run);
    return;
  }
  run.last_file_opened = run.request_file;
  {
    // The file read is the one locked, open since the run began.
    TextReader requests(request_file);
    BeginProgress(run, request_file.identity(),
                  {run.reply_file, ActivityLogName(run.setup.directory_prefix)});
    if (taken_up == TakenUp::kRestarted) {
      AppendLogEntry(
          run, std::string(kRestartEntryStart) + run.request_file + std::string(kRestartEntryEnd));
    }
    if (run.place.next > 0) requests.Seek(run.place.next);
    HandleRequests(run, requests, [&run](const std::string& entry) {
      LogRequest(run, entry);
      SaveProgress(run);
    });
  }
  ShowStatusLine(run, StatusForm::kClosing);
  run.platform->MoveCursor(run.saved_row, run.saved_column);
  EndOfRun(run);
}

}  // namespace

std::string NormaliseCommandTail(const std::string& tail) {
  std::string_view text(tail);
  text = text.substr(0, text.find('\r'));
  return UpperCase(TrimLeft(text));
}

std::string CommandBaseName(const std::string& command_tail) {
  const std::string tail = NormaliseCommandTail(command_tail);
  size_t slash = tail.find('/');
  std::string base = kDefaultServer;
  if (slash != std::string::npos) base = slash + 2 <= tail.size() ? tail.substr(slash + 2) : "";
  return base;
}

void DeriveFileNames(RunContext& run) {
  const std::string base = CommandBaseName(run.command_tail);
  run.reply_file = ReplyFileName(base);
  run.request_file = RequestFileName(base);
  if (run.request_file.size() > 3 && !FindFile(*run.files, run.request_file)) {
    run.request_file.resize(run.request_file.size() - 3);
  }
}

void RunServer(RunContext& run) {
  // Until the request-file check has passed, any failure (even running out of memory) is the
  // silent end: no request file, no run. A run that another run's lock keeps out ends as
  // silently as one without requests.
  try {
    int row, column;
    run.platform->ReadCursor(&row, &column);
    run.saved_row = row == 24 ? 25 : row;
    run.saved_column = column;
    DeriveFileNames(run);
    run.last_file_opened = run.request_file;
    run.request_lock = run.files->TryLock(run.request_file);
  } catch (...) {
    return;
  }
  if (!run.request_lock) return;

  try {
    ServeRequests(run);
  } catch (const ExecutionError& error) {
    ErrorTrap(run, error.number);
  } catch (const std::bad_alloc&) {
    ErrorTrap(run, kErrOutOfMemory);
  } catch (...) {
    // Not a failure the numbers name (a text too long for the library, say): any other failure.
    ErrorTrap(run, kErrDeviceIo);
  }
}

}  // namespace talvorin
