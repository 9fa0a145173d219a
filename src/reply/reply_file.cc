// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/reply_file.h"

#include <exception>
#include <utility>

#include "platform/files.h"

namespace talvorin {

ReplyGuard::ReplyGuard(std::string name)
    : name_(std::move(name)), exceptions_(std::uncaught_exceptions()) {
  if (!FindFile(name_, &length_)) length_ = 0;
}

ReplyGuard::~ReplyGuard() {
  if (committed_ || std::uncaught_exceptions() <= exceptions_) return;
  try {
    if (EntryExists(name_)) TruncateFile(name_, length_);
  } catch (...) {
    // The error on its way to the trap is the one to report; a failed cut adds nothing.
  }
}

void ReplyFile::WriteLines(const std::vector<std::string>& lines) {
  ReplyGuard guard(ctx_.reply_file);
  ctx_.last_file_opened = ctx_.reply_file;
  TextWriter writer(ctx_.reply_file);
  for (const std::string& line : lines) writer.WriteLine(line);
  writer.Close();
  guard.Commit();
}

void ReplyFile::WriteText(std::initializer_list<std::string_view> pieces) {
  ReplyGuard guard(ctx_.reply_file);
  TextWriter writer(ctx_.reply_file);
  for (std::string_view piece : pieces) writer.Write(piece);
  writer.Write("\r\n");
  writer.Close();
  guard.Commit();
}

}  // namespace talvorin
