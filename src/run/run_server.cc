// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/run_server.h"

#include <memory>
#include <new>

#include "context/execution_error.h"
#include "intake/handle_requests.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "reply/progress_file.h"
#include "reply/signature.h"
#include "run/activity_log.h"
#include "run/end_of_run.h"
#include "run/setup_file.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr int64_t kLeastFreeMemory = 10000;

// The run ends without reading a request; the request file stays for the next run.
void LowMemoryAbort(ServerContext& ctx) {
  Platform& platform = *ctx.platform;
  platform.Bell();
  platform.WriteText(" Insufficient memory available, aborting ", true);
  LogRequest(ctx, "*** Talvorin aborted, not enough memory available try re-booting system");
  ShowStatusLine(ctx, StatusForm::kClosing);
  platform.MoveCursor(ctx.saved_row, ctx.saved_column);
}

void ServeRequests(ServerContext& ctx) {
  ResetSignature(ctx);
  ctx.status_text = "OK";
  // A run killed before it was through left its progress: what it wrote half is cut back, and
  // this run goes on where it stopped.
  FileLock& lock = *ctx.request_lock;
  TakeUpProgress(ctx, lock.identity(), lock.Length());
  if (!ReadSetupFile(ctx)) return;
  ShowStatusLine(ctx, StatusForm::kOpening);
  OpenActivityLog(ctx);
  if (ctx.platform->FreeMemory() < kLeastFreeMemory) {
    LowMemoryAbort(ctx);
    return;
  }
  ctx.last_file_opened = ctx.request_file;
  {
    TextReader requests(ctx.request_file);
    // A file put in the request file's place since the lock was taken is the next run's.
    FileVersion opened;
    const bool locked_file = !requests.OpenedVersion(&opened) ||
                             (opened.device == lock.identity().device &&
                              opened.inode == lock.identity().inode);
    if (locked_file) {
      KeepProgress(ctx, lock.identity(), {ctx.reply_file, ActivityLogName(ctx)});
      if (ctx.place.next > 0) requests.Seek(ctx.place.next);
      HandleRequests(ctx, requests, [&ctx](const std::string& entry) {
        LogRequest(ctx, entry);
        SaveProgress(ctx);
      });
    }
  }
  ShowStatusLine(ctx, StatusForm::kClosing);
  ctx.platform->MoveCursor(ctx.saved_row, ctx.saved_column);
  EndOfRun(ctx);
}

}  // namespace

std::string NormaliseCommandTail(const std::string& tail) {
  std::string_view text(tail);
  text = text.substr(0, text.find('\r'));
  return UpperCase(TrimLeft(text));
}

void DeriveFileNames(ServerContext& ctx) {
  const std::string tail = NormaliseCommandTail(ctx.command_tail);
  size_t slash = tail.find('/');
  std::string base = "ZORDAX";
  if (slash != std::string::npos) base = slash + 2 <= tail.size() ? tail.substr(slash + 2) : "";
  ctx.reply_file = base + ".OUT";
  ctx.request_file = base + ".IN";
  if (ctx.request_file.size() > 3 && !FindFile(ctx.request_file)) {
    ctx.request_file.resize(ctx.request_file.size() - 3);
  }
}

void RunServer(ServerContext& ctx) {
  // Until the request-file check has passed, any failure (even running out of memory) is the
  // silent end: no request file, no run.
  try {
    int row, column;
    ctx.platform->ReadCursor(&row, &column);
    ctx.saved_row = row == 24 ? 25 : row;
    ctx.saved_column = column;
    ctx.line_break = "\r\n";
    ctx.banner = kBanner;
    DeriveFileNames(ctx);
    ctx.last_file_opened = ctx.request_file;
    TextReader probe(ctx.request_file);
  } catch (...) {
    return;
  }
  // A run that another run's lock keeps out ends as silently as one without requests.
  auto lock = std::make_shared<FileLock>();
  if (!lock->TryLock(ctx.request_file)) return;
  ctx.request_lock = lock;

  try {
    ServeRequests(ctx);
  } catch (const ExecutionError& error) {
    ErrorTrap(ctx, error.number);
  } catch (const std::bad_alloc&) {
    ErrorTrap(ctx, kErrOutOfMemory);
  } catch (...) {
    // Not a failure the numbers name (a text too long for the library, say): any other failure.
    ErrorTrap(ctx, kErrDeviceIo);
  }
}

}  // namespace talvorin
