// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/file_appender.h"

#include <exception>
#include <utility>

#include "files/text_writer.h"
#include "platform/file_system.h"
#include "reply/progress_file.h"

namespace talvorin {

FileAppender::FileAppender(RunContext& run, std::string name, Record record)
    : run_(run), name_(std::move(name)), record_(record), exceptions_(std::uncaught_exceptions()) {
  MarkOutput(run_, name_);
  Open();
  // Where the file stands now, not at the run's last mark: a run of another server may share it
  // (a hold file, an activity log under a shared prefix) and have added to it since.
  length_before_ = writer_->length_before();
}

FileAppender::~FileAppender() {
  if (finished_ || std::uncaught_exceptions() <= exceptions_) return;
  try {
    writer_.reset();
    if (EntryExists(*run_.files, name_)) run_.files->Truncate(name_, length_before_);
  } catch (...) {
    // The error on its way to the trap is the one to report; a failed cut adds nothing.
  }
}

void FileAppender::Open() {
  if (record_ == Record::kLastFileOpened) run_.last_file_opened = name_;
  writer_ = std::make_unique<TextWriter>(*run_.files, name_);
}

void FileAppender::WriteLine(std::string_view line) { writer_->WriteLine(line); }

void FileAppender::WriteLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) writer_->WriteLine(line);
}

void FileAppender::Write(std::string_view bytes) { writer_->Write(bytes); }

void FileAppender::Flush() { writer_->Flush(); }

void FileAppender::Reopen() {
  writer_->Close();
  Open();
}

void FileAppender::Finish() {
  writer_->Close();
  finished_ = true;
  AdvanceMark(run_, name_, writer_->identity(), writer_->length_after());
}

}  // namespace talvorin
