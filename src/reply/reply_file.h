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

// Marks where one request's reply begins in an output file. When the guard goes while an
// execution error is in flight and Commit() was not called, the file is cut back to the
// length it had (to empty when it did not exist). The cut never raises.
class ReplyGuard {
 public:
  explicit ReplyGuard(std::string name);
  ~ReplyGuard();
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;
  void Commit() { committed_ = true; }

 private:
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
