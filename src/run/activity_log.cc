// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/activity_log.h"

#include <algorithm>

#include "context/execution_error.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "reply/reply_file.h"
#include "text/text.h"

namespace talvorin {

namespace {

// Sysops read the log by these separators; a BBS may import it as a message.
const std::string kSeparator(66, '-');

}  // namespace

std::string ActivityLogName(const ServerContext& ctx) {
  return ctx.setup.directory_prefix + "TALVO.LOG";
}

std::string StatusLineText(StatusForm form, const std::string& banner, int64_t free_memory,
                           const std::string& entry) {
  const std::string name = banner.substr(0, 15);
  const std::string memory = NumberText(static_cast<double>(free_memory));
  switch (form) {
    case StatusForm::kOpening:
      return ("SRV>:" + name + " processing begun, Mem =" + memory + std::string(25, ' '))
          .substr(0, 79);
    case StatusForm::kClosing:
      return ("SRV>:" + name + " processing ended, Mem =" + memory + std::string(27, ' '))
          .substr(0, 80);
    case StatusForm::kRequest:
      break;
  }
  // The entry and the 40 blanks after it, cut to 74 characters (without copying a long entry).
  std::string shown = entry.substr(0, 74);
  shown.resize(std::min<size_t>(entry.size() + 40, 74), ' ');
  return "SRV>:" + shown;
}

void OpenActivityLog(ServerContext& ctx) {
  const std::string name = ActivityLogName(ctx);
  ctx.last_file_opened = name;
  try {
    TextReader probe(name);
    return;
  } catch (const ExecutionError&) {
    // Missing (or unreadable): handled here, not by the error trap.
  }
  if (EntryExists(name)) return;  // an unreadable log is left alone, never emptied
  std::tm now = ctx.platform->Now();
  TextWriter log(name, TextWriter::Mode::kCreateNew);
  log.WriteLine("SP " + ctx.setup.bbs_call + " < " + ctx.setup.server_address);
  log.WriteLine("TALVO log >" + DateText(now) + " " + TimeText(now));
  log.WriteLine("");
  log.Close();
}

void AppendLogEntry(ServerContext& ctx, const std::string& entry) {
  const std::string name = ActivityLogName(ctx);
  OutputGuard guard(ctx, name);  // an entry cut short is taken back: no torn line for the next
  TextWriter log(name);
  log.WriteLine(entry);
  log.WriteLine(kSeparator);
  guard.Commit(log);
}

void LogRequest(ServerContext& ctx, const std::string& entry) {
  // Kept before the append, so that an error log written after a failed append still names the
  // request that was answered.
  ctx.log_entry = entry + std::string(40, ' ');
  AppendLogEntry(ctx, entry);
  ShowStatusLine(ctx, StatusForm::kRequest, entry);
}

void ShowStatusLine(ServerContext& ctx, StatusForm form, const std::string& entry) {
  int64_t free_memory = form == StatusForm::kRequest ? 0 : ctx.platform->FreeMemory();
  if (form == StatusForm::kRequest) ctx.log_entry = entry + std::string(40, ' ');
  ctx.platform->WriteStatusLine(StatusLineText(form, ctx.banner, free_memory, entry));
}

}  // namespace talvorin
