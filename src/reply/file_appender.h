// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The appender of every piece a run adds to a file: a reply (see reply_file.h), an activity-log
// entry, an error-log entry, the failed requests. The file is only ever appended to, except that
// a piece that failed part way is taken back, so that no reader ever gets half of it.

#ifndef TALVORIN_REPLY_FILE_APPENDER_H_
#define TALVORIN_REPLY_FILE_APPENDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/run_context.h"

namespace talvorin {

class TextWriter;

class FileAppender {
 public:
  // Registers the file with the run's progress record (before anything is written to it, so
  // that a killed run's successor can cut a first write back too), and opens it for appending,
  // creating it when missing. Raises when it cannot be opened or the progress record cannot be
  // written. The file's name is not recorded as the last file opened.
  FileAppender(RunContext& run, std::string name)
      : FileAppender(run, std::move(name), Record::kNothing) {}
  // When the appender goes unfinished while an exception is in flight, the file is cut back to
  // the length it had when the appender opened it (to empty when it was missing). Never raises.
  ~FileAppender();
  FileAppender(const FileAppender&) = delete;
  FileAppender& operator=(const FileAppender&) = delete;

  // Writes the line and CR LF. Raises on failure.
  void WriteLine(std::string_view line);
  void WriteLines(const std::vector<std::string>& lines);
  // Writes bytes as they stand. Raises on failure.
  void Write(std::string_view bytes);
  // Writes out what is buffered, so that a failure to write is met while this file is the one
  // recorded as last opened. Raises on failure.
  void Flush();
  // Closes the file and opens it again, recording its name again when this appender records it.
  void Reopen();
  // The piece is whole: closes the file and advances its mark. Raises when the close fails, and
  // the piece is then taken back.
  void Finish();

  // The file's length when the appender opened it.
  int64_t length_before() const { return length_before_; }

 protected:
  // Whether opening the file records its name as the last file opened, for the error trap.
  enum class Record { kLastFileOpened, kNothing };

  // As above, recording the file's name when asked.
  FileAppender(RunContext& run, std::string name, Record record);

 private:
  void Open();

  RunContext& run_;
  std::string name_;
  Record record_;
  std::unique_ptr<TextWriter> writer_;
  int64_t length_before_ = 0;
  int exceptions_;
  bool finished_ = false;
};

}  // namespace talvorin

#endif  // TALVORIN_REPLY_FILE_APPENDER_H_
