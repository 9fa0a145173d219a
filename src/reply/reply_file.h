// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The reply file: reply messages appended in the form the BBS imports (CR LF lines, bytes as
// they stand). It is only ever appended to, except that a reply that failed part-way is taken
// back, so that the BBS never imports half a message.

#ifndef TALVORIN_REPLY_REPLY_FILE_H_
#define TALVORIN_REPLY_REPLY_FILE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "context/server_context.h"

namespace talvorin {

class TextWriter;

// Marks where one piece of output (a request's reply, a log entry, an error-log entry) begins
// in a file the run writes, and registers the file with the run's progress record first
// (MarkOutput). When the guard goes while an exception is in flight and Commit() was not
// called, the file is cut back to the length it had (to empty when it did not exist). The cut
// never raises. Raises when the progress record cannot be written.
class OutputGuard {
 public:
  OutputGuard(ServerContext& ctx, std::string name);
  ~OutputGuard();
  OutputGuard(const OutputGuard&) = delete;
  OutputGuard& operator=(const OutputGuard&) = delete;

  // The output is whole: closes the writer, raising on failure, and advances the file's mark.
  void Commit(TextWriter& writer);
  // The output, written some other way, is whole and stays, whatever follows: advances the
  // file's mark as it stands now, when it can be told. Never raises.
  void Commit() noexcept;

 private:
  ServerContext& ctx_;
  std::string name_;
  int64_t length_ = 0;
  int exceptions_;
  bool committed_ = false;
};

class ReplyFile {
 public:
  explicit ReplyFile(ServerContext& ctx) : ctx_(ctx) {}

  // Records the reply file as the last file opened, appends every line with CR LF and closes.
  void WriteLines(const std::vector<std::string>& lines);
  // Appends text (lines already joined by CR LF) and one CR LF, without recording the last
  // file opened.
  void WriteText(std::string_view text) { WriteText({text}); }
  // The same for text in pieces, written one after the other: a long reply is not copied
  // whole just to be joined to its first and last lines.
  void WriteText(std::initializer_list<std::string_view> pieces);

 private:
  ServerContext& ctx_;
};

}  // namespace talvorin

#endif  // TALVORIN_REPLY_REPLY_FILE_H_
