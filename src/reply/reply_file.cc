// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/reply_file.h"

#include <exception>
#include <utility>

#include "platform/files.h"
#include "reply/progress_file.h"

namespace talvorin {

OutputGuard::OutputGuard(ServerContext& ctx, std::string name)
    : ctx_(ctx), name_(std::move(name)), exceptions_(std::uncaught_exceptions()) {
  MarkOutput(ctx_, name_);
  // Where the file stands now, not at the run's last mark: a run of another server may share
  // it (a hold file, an activity log under a shared prefix) and have added to it since.
  if (!FileState(name_, nullptr, &length_)) length_ = 0;
}

OutputGuard::~OutputGuard() {
  if (committed_ || std::uncaught_exceptions() <= exceptions_) return;
  try {
    if (EntryExists(name_)) TruncateFile(name_, length_);
  } catch (...) {
    // The error on its way to the trap is the one to report; a failed cut adds nothing.
  }
}

void OutputGuard::Commit(TextWriter& writer) {
  FileIdentity identity;
  int64_t length;
  writer.Close(&length, &identity);
  AdvanceMark(ctx_, name_, identity, length);
  committed_ = true;
}

void OutputGuard::Commit() noexcept {
  committed_ = true;
  FileIdentity identity;
  int64_t length;
  if (FileState(name_, &identity, &length)) AdvanceMark(ctx_, name_, identity, length);
}

void ReplyFile::WriteLines(const std::vector<std::string>& lines) {
  OutputGuard guard(ctx_, ctx_.reply_file);
  ctx_.last_file_opened = ctx_.reply_file;
  TextWriter writer(ctx_.reply_file);
  for (const std::string& line : lines) writer.WriteLine(line);
  guard.Commit(writer);
}

void ReplyFile::WriteText(std::initializer_list<std::string_view> pieces) {
  OutputGuard guard(ctx_, ctx_.reply_file);
  TextWriter writer(ctx_.reply_file);
  for (std::string_view piece : pieces) writer.Write(piece);
  writer.Write("\r\n");
  guard.Commit(writer);
}

}  // namespace talvorin
