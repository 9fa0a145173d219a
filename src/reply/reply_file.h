// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The writer of a request's reply, to the reply file or a hold file, in the form the BBS
// imports: CR LF lines, bytes as they stand. A reply that failed part way is taken back, so that
// the BBS never imports half a message (file_appender.h).

#ifndef TALVORIN_REPLY_REPLY_FILE_H_
#define TALVORIN_REPLY_REPLY_FILE_H_

#include <string>
#include <string_view>
#include <utility>

#include "reply/file_appender.h"

namespace talvorin {

class ReplyFile : public FileAppender {
 public:
  using FileAppender::Record;

  // Opens the reply's file as FileAppender does, and records its name as the last file opened
  // when asked.
  ReplyFile(RunContext& run, std::string name, Record record)
      : FileAppender(run, std::move(name), record) {}

  // Writes text (lines already joined by CR LF) and one CR LF. Raises on failure.
  void WriteText(std::string_view text);
};

}  // namespace talvorin

#endif  // TALVORIN_REPLY_REPLY_FILE_H_
