// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/end_of_run.h"

#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "run/activity_log.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr int64_t kSmallestKeptLog = 60;

// Runs one step of the trap; whatever it throws stops that step only.
template <typename Action>
void Step(const Action& action) noexcept {
  try {
    action();
  } catch (...) {
  }
}

}  // namespace

void SyncRunOutput(const ServerContext& ctx) {
  std::vector<std::string> names = ctx.hold_files;
  const std::string& prefix = ctx.setup.directory_prefix;
  names.insert(names.end(), {ctx.reply_file, ActivityLogName(ctx), kErrorLogFile,
                             prefix + "ROTATE.TRL", ".", prefix.empty() ? "." : prefix});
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
    case 14:
      return "System out of STRING SPACE";
    case 64:
      return "(Bad Filename.ext, Check for trailing\\ in Talvoset.cfg";
    case 76:
      return "Path not found, check Talvoset.cfg";
    case 53:
      return "File not found, system can't find requested Filename.ext";
    case 52:
      return "Bad Filename.ext  or number";
    case 7:
      return "Out of memory error ! try & re-configure system or lower tasks ";
    case 62:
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
  Step([&] {
    TextWriter log(kErrorLogFile);
    log.WriteLine("*** Talvorin *** Execution error #" + NumberText(number));
    log.WriteLine(explanation);
    log.WriteLine(ctx.log_entry);
    if (!ctx.last_file_opened.empty()) log.WriteLine("Last file opened " + ctx.last_file_opened);
    log.WriteLine(std::string(66, '-'));
    log.Close();
  });
  Step([&] {
    platform.WriteText("", true);
    platform.WriteText("*** Talvorin ***  Execution ERROR #" + NumberText(number), true);
    platform.WriteText(explanation, true);
    platform.WriteText("Recorded in ERROR.LOG  see ERROR.DOC for added help", true);
    if (!ctx.last_file_opened.empty()) {
      platform.WriteText("Last file opened was " + ctx.last_file_opened, true);
    }
  });
  if (IsGreater(ctx.request_file, " ")) {
    SyncRunOutput(ctx);
    Step([&] { DeleteFile(ctx.request_file); });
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
  DeleteFile(ctx.request_file);
  ctx.platform->MoveCursor(ctx.saved_row, ctx.saved_column);
}

}  // namespace talvorin
