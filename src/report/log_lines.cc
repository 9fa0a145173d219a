// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/log_lines.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "report/text_table.h"

namespace talvorin {

LogLines::~LogLines() {
  if (reader_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }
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
  // Half a piece: zlib reads a piece straight into it (no copy through its own buffer) only
  // when it is at least twice the size of that buffer.
  gzbuffer(file_, static_cast<unsigned>(kPieceSize / 2));
  for (int piece = 0; piece < kPieces; ++piece) {
    pieces_[piece].bytes = std::make_unique<char[]>(kLongestLine + kPieceSize);
    free_.push_back(piece);
  }
  reader_ = std::thread(&LogLines::ReadPieces, this);
  return true;
}

void LogLines::ReadPieces() {
  for (;;) {
    int piece = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
      if (stop_) return;
      piece = free_.front();
      free_.pop_front();
    }
    const int got =
        gzread(file_, pieces_[piece].bytes.get() + kLongestLine, static_cast<unsigned>(kPieceSize));
    std::string error;
    if (got <= 0) {
      int code = Z_OK;
      const char* message = gzerror(file_, &code);
      if (got < 0 || (code != Z_OK && code != Z_BUF_ERROR)) {
        error = code == Z_ERRNO ? std::strerror(errno) : message;
      } else if (code == Z_BUF_ERROR) {
        error = "the compressed file ends too early";
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (got <= 0) {
        reading_done_ = true;
        read_error_ = std::move(error);
      } else {
        pieces_[piece].size = static_cast<size_t>(got);
        read_.push_back(piece);
      }
    }
    changed_.notify_all();
    if (got <= 0) return;
  }
}

bool LogLines::Fill() {
  if (at_end_ || file_ == nullptr) return false;
  int next = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return reading_done_ || !read_.empty(); });
    if (read_.empty()) {
      at_end_ = true;
      error_ = read_error_;
      return false;
    }
    next = read_.front();
    read_.pop_front();
  }
  // The start of an unfinished line goes before the new piece; the piece it was in is free.
  const size_t rest = end_ - begin_;
  char* bytes = pieces_[next].bytes.get();
  if (rest > 0) std::memcpy(bytes + kLongestLine - rest, data_ + begin_, rest);
  if (current_ >= 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(current_);
    }
    changed_.notify_all();
  }
  current_ = next;
  data_ = bytes;
  begin_ = kLongestLine - rest;
  end_ = kLongestLine + pieces_[next].size;
  return true;
}

bool LogLines::SkipLine(std::string_view text) {
  const char* start = data_ + begin_;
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
    const char* start = data_ + begin_;
    const void* lf = begin_ < end_ ? std::memchr(start, '\n', end_ - begin_) : nullptr;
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
        const void* rest = std::memchr(data_ + begin_, '\n', end_ - begin_);
        if (rest != nullptr) {
          begin_ = static_cast<const char*>(rest) - data_ + 1;
          return true;
        }
        begin_ = end_;
      }
    }
    if (!Fill()) {
      if (begin_ == end_) return false;
      // A last line without a line end is still a line.
      size_t length = end_ - begin_;
      *line = std::string_view(data_ + begin_, length);
      begin_ = end_;
      ++line_number_;
      return true;
    }
  }
}

}  // namespace talvorin
