// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/log_lines.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "report/text_table.h"

namespace talvorin {

namespace {

constexpr size_t kBufferSize = 4 * LogLines::kLongestLine;

}  // namespace

LogLines::~LogLines() {
  if (file_ != nullptr) gzclose(file_);
}

bool LogLines::Open(const std::string& path, std::string* error) {
  // Only an ordinary file: a FIFO put in a log's place would make the report wait for ever.
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) {
    *error = code ? code.message() : "not an ordinary file";
    return false;
  }
  // zlib reads a file that is not compressed as it stands.
  errno = 0;
  file_ = gzopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    *error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  gzbuffer(file_, kBufferSize);
  buffer_.resize(kBufferSize);
  return true;
}

bool LogLines::Fill() {
  if (at_end_ || file_ == nullptr) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  int got = gzread(file_, buffer_.data() + end_, static_cast<unsigned>(buffer_.size() - end_));
  if (got <= 0) {
    at_end_ = true;
    int code = Z_OK;
    const char* message = gzerror(file_, &code);
    if (got < 0 || (code != Z_OK && code != Z_BUF_ERROR)) {
      error_ = code == Z_ERRNO ? std::strerror(errno) : message;
    } else if (code == Z_BUF_ERROR) {
      error_ = "the compressed file ends too early";
    }
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

bool LogLines::SkipLine(std::string_view text) {
  const char* start = buffer_.data() + begin_;
  const size_t have = end_ - begin_;
  size_t after = text.size();
  if (have <= after + 1 || !SameBytes(std::string_view(start, after), text)) {
    return false;
  }
  if (start[after] == '\r') ++after;
  if (start[after] != '\n') return false;
  begin_ += after + 1;
  ++line_number_;
  return true;
}

bool LogLines::Next(std::string_view* line, bool* cut) {
  *cut = false;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    if (lf != nullptr) {
      size_t length = static_cast<const char*>(lf) - start;
      begin_ += length + 1;
      if (length > 0 && start[length - 1] == '\r') --length;
      if (length > kLongestLine) {
        length = kLongestLine;
        *cut = true;
      }
      *line = std::string_view(start, length);
      ++line_number_;
      return true;
    }
    if (end_ - begin_ >= kLongestLine) {
      // A line too long for any entry: given cut, the rest of it passed over.
      cut_line_.assign(start, kLongestLine);
      *line = cut_line_;
      *cut = true;
      ++line_number_;
      begin_ = end_;
      for (;;) {
        if (!Fill()) return true;
        const void* rest = std::memchr(buffer_.data(), '\n', end_);
        if (rest != nullptr) {
          begin_ = static_cast<const char*>(rest) - buffer_.data() + 1;
          return true;
        }
        begin_ = end_;
      }
    }
    if (!Fill()) {
      if (begin_ == end_) return false;
      // A last line without a line end is still a line.
      size_t length = end_ - begin_;
      *line = std::string_view(buffer_.data() + begin_, length);
      begin_ = end_;
      ++line_number_;
      return true;
    }
  }
}

}  // namespace talvorin
