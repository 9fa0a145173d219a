// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Writing text files: every line ends with CR LF, bytes go out as they stand.

#ifndef TALVORIN_FILES_TEXT_WRITER_H_
#define TALVORIN_FILES_TEXT_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace talvorin {

class TextWriter {
 public:
  // Opens for appending, creating a missing file; raises as FileSystem::OpenForAppending does.
  TextWriter(FileSystem& files, std::string_view name);
  // Writes to a file opened for appending, which the writer takes over.
  explicit TextWriter(std::unique_ptr<AppendableFile> file);
  // Closes without reporting; call Close() to learn of a failure.
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void WriteLine(std::string_view line);
  void Write(std::string_view bytes);
  // Writes out what is buffered; raises on failure.
  void Flush();
  // Writes out what is buffered and closes; raises on failure.
  void Close();

  // The file's length when it was opened, before this writer wrote to it, and its identity.
  int64_t length_before() const { return file_->opened().length(); }
  FileIdentity identity() const { return file_->opened().identity(); }
  // The file's length after what this writer wrote.
  int64_t length_after() const { return length_before() + static_cast<int64_t>(written_); }

 private:
  std::unique_ptr<AppendableFile> file_;
  bool open_ = false;
  std::string buffer_;
  uint64_t written_ = 0;
};

}  // namespace talvorin

#endif  // TALVORIN_FILES_TEXT_WRITER_H_
