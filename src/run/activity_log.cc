// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/activity_log.h"

#include <algorithm>

#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "files/text_writer.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "reply/file_appender.h"
#include "reply/progress_file.h"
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

namespace {

// The heading's three lines, as a run that creates the log now writes them.
std::string HeadingText(const RunContext& run, const std::tm& now) {
  return SendLine(run.setup.bbs_call, run.setup.server_address) + "\r\n" + std::string(kLogTitle) +
         DateText(now) + " " + TimeText(now) + "\r\n\r\n";
}

// True when `bytes` is shorter than `heading` and can be the beginning of the heading of a run
// of this setup, whatever its date and time: each byte as the heading has it, a digit for a
// digit.
bool BeginsHeading(std::string_view bytes, std::string_view heading) {
  if (bytes.size() >= heading.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (is_digit(heading[i]) ? !is_digit(bytes[i]) : bytes[i] != heading[i]) return false;
  }
  return true;
}

// Writes the heading over a log that holds nothing but the beginning of one, which a run killed
// between creating the log and writing its heading, or a heading cut short on a full disk,
// leaves. Done under the log's lock, which the run that creates a log holds while it writes the
// heading, and only when the log is still so: never over a heading or an entry. A log that
// cannot be locked or read is left alone.
void RepairHeading(RunContext& run, const std::string& name, const std::string& heading) {
  const std::unique_ptr<LockedFile> lock = run.files->TryLock(name);
  if (!lock) return;
  std::string bytes(heading.size(), '\0');
  bytes.resize(lock->ReadAt(0, bytes.data(), bytes.size()));
  if (!BeginsHeading(bytes, heading)) return;
  const std::unique_ptr<RewritableFile> log = run.files->OpenForRewriting(name);
  if (!log) return;
  log->WriteAt(0, heading);
  log->Close();
}

}  // namespace

void OpenActivityLog(RunContext& run) {
  const std::string name = ActivityLogName(run.setup.directory_prefix);
  run.last_file_opened = name;
  const std::string heading = HeadingText(run, run.platform->Now());
  // Any entry of the log's name is left alone, but for a heading left unwritten: a log that
  // cannot be read is never emptied. The look answers for a log that is there, as on all but a
  // station's first run; the creation answers again for one that a look could not see.
  const FileInfo info = run.files->Stat(name);
  if (info.kind != FileInfo::Kind::kMissing) {
    if (info.IsFile() && info.length() < static_cast<int64_t>(heading.size())) {
      RepairHeading(run, name, heading);
    }
    return;
  }
  std::unique_ptr<AppendableFile> created = run.files->CreateNew(name);
  if (!created) return;
  const std::unique_ptr<LockedFile> lock = run.files->TryLock(name);
  // Without the lock, or with bytes in the log already, another run is writing the heading.
  if (!lock || lock->Length() != 0) return;
  TextWriter log(std::move(created));
  log.Write(heading);
  log.Close();
}

namespace {

// An entry's lines as they stand in the log: the entry, the separator, each with CR LF.
std::string EntryText(const std::string& entry) {
  return entry + "\r\n" + std::string(kLogSeparator) + "\r\n";
}

void AppendEntryText(RunContext& run, const std::string& name, const std::string& text) {
  // An entry cut short is taken back: no torn line for the next one to continue.
  FileAppender log(run, name);
  log.Write(text);
  log.Finish();
}

}  // namespace

void AppendLogEntry(RunContext& run, const std::string& entry) {
  AppendEntryText(run, ActivityLogName(run.setup.directory_prefix), EntryText(entry));
}

void LogRequest(RunContext& run, const std::string& entry) {
  // Kept before the append, so that an error log written after a failed append still names the
  // request that was answered.
  run.log_entry = entry + std::string(40, ' ');
  // The record counts the request as answered, with its entry due, before the entry goes in:
  // a run killed on either side of the append is neither answered again nor logged twice, and
  // its successor logs an entry that is not there.
  const std::string name = ActivityLogName(run.setup.directory_prefix);
  const std::string text = EntryText(entry);
  SaveProgressWithEntry(run, name, text);
  AppendEntryText(run, name, text);
  EntryLogged(run);
  ShowStatusLine(run, StatusForm::kRequest, entry);
}

void LogEntryDue(RunContext& run) {
  if (!EntryDue(run)) return;
  if (EntryExists(*run.files, run.progress.entry_log)) {
    AppendEntryText(run, run.progress.entry_log, run.progress.entry);
  }
  EntryLogged(run);
}

void ShowStatusLine(RunContext& run, StatusForm form, const std::string& entry) {
  int64_t free_memory = form == StatusForm::kRequest ? 0 : run.platform->FreeMemory();
  if (form == StatusForm::kRequest) run.log_entry = entry + std::string(40, ' ');
  run.platform->WriteStatusLine(StatusLineText(form, kBanner, free_memory, entry));
}

}  // namespace talvorin
