// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/activity_log.h"

#include <algorithm>

#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "files/text_writer.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "reply/file_appender.h"
#include "text/text.h"
#include "version.h"

namespace talvorin {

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

void OpenActivityLog(RunContext& run) {
  const std::string name = ActivityLogName(run.setup.directory_prefix);
  run.last_file_opened = name;
  // Any entry of the log's name is left alone: a log that cannot be read is never emptied. The
  // look answers for a log that is there, as on all but a station's first run; the creation
  // answers again for one that a look could not see.
  if (run.files->Stat(name).kind != FileInfo::Kind::kMissing) return;
  std::unique_ptr<AppendableFile> created = run.files->CreateNew(name);
  if (!created) return;
  std::tm now = run.platform->Now();
  TextWriter log(std::move(created));
  log.WriteLine(SendLine(run.setup.bbs_call, run.setup.server_address));
  log.WriteLine(std::string(kLogTitle) + DateText(now) + " " + TimeText(now));
  log.WriteLine("");
  log.Close();
}

void AppendLogEntry(RunContext& run, const std::string& entry) {
  // An entry cut short is taken back: no torn line for the next one to continue.
  FileAppender log(run, ActivityLogName(run.setup.directory_prefix));
  log.WriteLine(entry);
  log.WriteLine(std::string(kLogSeparator));
  log.Finish();
}

void LogRequest(RunContext& run, const std::string& entry) {
  // Kept before the append, so that an error log written after a failed append still names the
  // request that was answered.
  run.log_entry = entry + std::string(40, ' ');
  AppendLogEntry(run, entry);
  ShowStatusLine(run, StatusForm::kRequest, entry);
}

void ShowStatusLine(RunContext& run, StatusForm form, const std::string& entry) {
  int64_t free_memory = form == StatusForm::kRequest ? 0 : run.platform->FreeMemory();
  if (form == StatusForm::kRequest) run.log_entry = entry + std::string(40, ' ');
  run.platform->WriteStatusLine(StatusLineText(form, kBanner, free_memory, entry));
}

}  // namespace talvorin
