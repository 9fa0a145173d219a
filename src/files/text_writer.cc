// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "files/text_writer.h"

#include <algorithm>
#include <utility>

namespace talvorin {

namespace {

constexpr size_t kWriteChunk = 64 * 1024;
// A file that grows by megabytes in a run starts on its way to the disk each time it has grown
// past another step, so that the flush at the end of the run has less to wait for.
constexpr uint64_t kWritebackStep = 4 * 1024 * 1024;

}  // namespace

TextWriter::TextWriter(FileSystem& files, std::string_view name)
    : TextWriter(files.OpenForAppending(name)) {}

TextWriter::TextWriter(std::unique_ptr<AppendableFile> file)
    : file_(std::move(file)), open_(true) {}

TextWriter::~TextWriter() {
  if (!open_) return;
  try {
    file_->Close();
  } catch (...) {
    // Closed without reporting, as the reply it held is taken back or its error is on its way.
  }
}

void TextWriter::WriteLine(std::string_view line) {
  Write(line);
  Write("\r\n");
}

void TextWriter::Write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kWriteChunk) {
    Flush();
    if (bytes.size() > kWriteChunk) {
      file_->Append(bytes);
      written_ += bytes.size();
      return;
    }
  }
  buffer_.append(bytes);
}

void TextWriter::Flush() {
  if (buffer_.empty()) return;
  std::string pending;
  pending.swap(buffer_);
  file_->Append(pending);
  written_ += pending.size();
}

void TextWriter::Close() {
  if (!open_) return;
  Flush();
  // Only a start, and small appends are not looked at: failures are the final flush's to report.
  const uint64_t end = static_cast<uint64_t>(length_after());
  if (written_ >= kWriteChunk &&
      end / kWritebackStep != (end - std::min<uint64_t>(written_, end)) / kWritebackStep) {
    file_->StartWriteback();
  }
  open_ = false;
  file_->Close();
}

}  // namespace talvorin
