// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "files/text_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "context/execution_error.h"
#include "text/line_scan.h"

namespace talvorin {

namespace {

// Readers start small and read larger pieces as a file proves long: the free-memory check of a
// run must see the program's working set, so opening a small file may not take 64 KiB at once.
constexpr size_t kFirstReadChunk = 4 * 1024;
constexpr size_t kLargestReadChunk = 64 * 1024;
// Reads of a long line go on in pieces of up to 1 MiB: the buffer's pages are touched only as
// far as the line goes.
constexpr size_t kLongLineRead = 1024 * 1024;

}  // namespace

void TextReader::Free::operator()(char* bytes) const { std::free(bytes); }

TextReader::TextReader(FileSystem& files, std::string_view name)
    : TextReader(files.OpenForReading(name)) {}

TextReader::TextReader(std::unique_ptr<ReadableFile> file) : TextReader(*file) {
  owned_ = std::move(file);
}

TextReader::TextReader(ReadableFile& file) : file_(&file) {
  // A pipe's length says nothing of where it ends.
  if (file.opened().IsFile()) end_of_file_ = file.opened().length();
}

TextReader::TextReader(InMemory, std::string_view bytes) {
  const void* mark = std::memchr(bytes.data(), kEndOfFileMark, bytes.size());
  data_ = bytes.data();
  end_ = mark ? static_cast<size_t>(static_cast<const char*>(mark) - bytes.data()) : bytes.size();
  bytes_read_ = end_;
  checked_ = end_;
  eof_ = true;  // nothing more to read: every byte is there
}

TextReader::~TextReader() { Close(); }

void TextReader::Close() {
  owned_.reset();
  file_ = nullptr;
  eof_ = true;
  start_ = end_ = checked_ = 0;
}

bool TextReader::Version(FileVersion* version) {
  FileInfo info;
  if (file_ == nullptr || !file_->Now(&info)) return false;
  *version = info.version;
  return true;
}

bool TextReader::OpenedVersion(FileVersion* version) const {
  if (file_ == nullptr) return false;
  *version = file_->opened().version;
  return true;
}

bool TextReader::ReadWhole(std::string* bytes, size_t largest) {
  bytes->clear();
  bool whole = file_ != nullptr && bytes_read_ == 0 && end_ == 0;
  while (whole) {
    // One byte more than allowed is asked for, so a file that is too long shows as such.
    size_t have = bytes->size();
    bytes->resize(std::min(largest + 1, std::max<size_t>(have * 2, kLargestReadChunk)));
    size_t n = 0;
    try {
      n = file_->Read(bytes->data() + have, bytes->size() - have);
    } catch (const ExecutionError&) {
      whole = false;
      bytes->resize(have);
      break;
    }
    bytes->resize(have + n);
    if (n == 0) break;
    whole = bytes->size() <= largest;
  }
  eof_ = true;  // the file stays open, so that its version can still be told
  start_ = end_ = checked_ = 0;
  if (!whole) bytes->clear();
  return whole;
}

void TextReader::Seek(int64_t offset) {
  if (file_ == nullptr) return;
  file_->Seek(offset);
  bytes_read_ = static_cast<size_t>(offset);
  start_ = end_ = checked_ = 0;
  eof_ = marked_ = mid_line_ = false;
}

void TextReader::ReadAt(int64_t offset, size_t length, std::string* bytes) {
  if (file_ == nullptr) {  // bytes in memory: all of them are there
    bytes->assign(data_ + offset, length);
    return;
  }
  bytes->resize(length);
  size_t done = 0;
  while (done < length) {
    const size_t n =
        file_->ReadAt(offset + static_cast<int64_t>(done), bytes->data() + done, length - done);
    if (n == 0) RaiseExecutionError(kErrInputPastEnd);
    done += n;
  }
}

bool TextReader::ReadOn() {
  FileInfo info;
  MarkChecked(end_);
  if (file_ == nullptr || marked_ || !file_->Now(&info) ||
      info.length() <= static_cast<int64_t>(bytes_read_)) {
    return false;
  }
  end_of_file_ = info.length();
  eof_ = false;
  return true;
}

bool TextReader::NoMarkBefore(size_t to) {
  const void* mark = std::memchr(data_ + checked_, kEndOfFileMark, to - checked_);
  if (mark == nullptr) {
    checked_ = to;
    return true;
  }
  EndAtMark(static_cast<size_t>(static_cast<const char*>(mark) - data_));
  return false;
}

void TextReader::EndAtMark(size_t at) {
  bytes_read_ -= end_ - at;  // nothing after the mark belongs to the file
  end_ = checked_ = at;
  eof_ = true;
  marked_ = true;
}

bool TextReader::Fill(bool look_for_mark) {
  if (eof_) return false;
  if (static_cast<int64_t>(bytes_read_) >= end_of_file_) {
    // The length the file had when it was opened is read: that is its end, without asking.
    eof_ = true;
    return false;
  }
  if (start_ > 0) {
    // The unread bytes move to the front; the buffer keeps its size, so no fresh bytes are
    // cleared on every fill.
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    checked_ -= start_;
    start_ = 0;
  }
  const size_t chunk = std::clamp(bytes_read_, kFirstReadChunk, kLargestReadChunk);
  if (capacity_ < end_ + chunk) {
    // A line longer than the buffer doubles it, so that a line of any length costs time in
    // proportion to its length; only the unread bytes, at its front, need to be kept.
    const size_t capacity = std::max(end_ + chunk, capacity_ * 2);
    char* larger = static_cast<char*>(std::realloc(buffer_.get(), capacity));
    if (larger == nullptr) throw std::bad_alloc();
    buffer_.release();
    buffer_.reset(larger);
    data_ = buffer_.get();
    capacity_ = capacity;
  }
  size_t want = std::min(capacity_ - end_, kLongLineRead);
  const uint64_t left = static_cast<uint64_t>(end_of_file_) - bytes_read_;
  if (left < want) want = static_cast<size_t>(left);
  const size_t n = file_->Read(buffer_.get() + end_, want);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  const size_t before = end_;
  bytes_read_ += n;
  end_ += n;
  if (look_for_mark) MarkChecked(end_);  // an end-of-file mark ends the file
  return end_ > before;
}

bool VersionSettled(FileSystem& files, const FileVersion& version) {
  // The clock that stamps the files: the clock a run reports can be set apart from it (tests
  // set it), and must not make a file look older than it is.
  return version.changed_ns <= files.FileClockNs() - 1000000000;
}

bool TextReader::AtEnd() {
  // A mark not yet looked for may be the next byte.
  while (start_ == end_ || !MarkChecked(start_ + 1)) {
    if (!Fill()) return start_ == end_;
  }
  return false;
}

std::string TextReader::ReadLine() {
  std::string line;
  ReadLine(&line);
  return line;
}

void TextReader::ReadLine(std::string* line) {
  std::string_view next;
  if (!NextLine(&next)) RaiseExecutionError(kErrInputPastEnd);
  line->assign(next);
}

bool TextReader::NextLine(std::string_view* line) {
  if (AtEnd()) return false;
  size_t scanned = start_;
  for (;;) {
    const char* lf = static_cast<const char*>(memchr(data_ + scanned, '\n', end_ - scanned));
    // A mark before the line feed ends the file, and the line, there.
    if (lf != nullptr && MarkChecked(static_cast<size_t>(lf - data_) + 1)) {
      size_t stop = static_cast<size_t>(lf - data_);
      size_t length = stop - start_;
      if (length > 0 && data_[stop - 1] == '\r') --length;
      *line = std::string_view(data_ + start_, length);
      start_ = stop + 1;
      return true;
    }
    scanned = end_;
    size_t before = start_;
    if (!Fill()) {
      *line = std::string_view(data_ + start_, end_ - start_);
      start_ = end_;
      return true;
    }
    scanned -= before - start_;  // Fill moved the unread bytes to the front
  }
}

bool TextReader::NextLines(std::string_view* lines) {
  if (AtEnd()) return false;
  MarkChecked(end_);
  size_t scanned = start_;
  for (;;) {
    const void* lf = memrchr(data_ + scanned, '\n', end_ - scanned);
    if (lf != nullptr) {
      const size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - data_) + 1;
      *lines = std::string_view(data_ + start_, stop - start_);
      start_ = stop;
      return true;
    }
    scanned = end_;
    const size_t before = start_;
    if (!Fill()) {
      *lines = std::string_view(data_ + start_, end_ - start_);
      start_ = end_;
      return true;
    }
    scanned -= before - start_;  // Fill moved the unread bytes to the front
  }
}

bool TextReader::NextLineBeginning(std::string_view prefix, std::string_view* line) {
  // The bytes are read without looking for the end-of-file mark: the search for the line looks
  // for it too, and each byte is gone through once, whether the line is found or the mark.
  for (;;) {
    // start_ is always the start of a line: first the line there, then those after it.
    while (end_ - start_ < prefix.size() && Fill(false)) {
    }
    if (start_ == end_) return false;
    const char* data = data_;
    const char* found = nullptr;
    if (end_ - start_ >= prefix.size() && BeginsWith(data + start_, prefix)) {
      found = data + start_;
    } else {
      const char* hit = FindLineBeginningOrMark(data + start_, data + end_, prefix);
      if (hit != nullptr && *hit == kEndOfFileMark) {
        EndAtMark(static_cast<size_t>(hit - data));
        continue;
      }
      if (hit != nullptr) found = hit + 1;
    }
    if (found != nullptr) return LineFrom(static_cast<size_t>(found - data), prefix.size(), line);
    checked_ = end_;  // the search met no mark
    // No line in the buffer begins so: keep only its last line, which may go on past it.
    const void* lf = memrchr(data + start_, '\n', end_ - start_);
    if (lf != nullptr) {
      start_ = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
      continue;
    }
    if (!PassOverLineBeyondBuffer()) return false;
  }
}

bool TextReader::LineFrom(size_t at, size_t unmarked, std::string_view* line) {
  // The line is read on from past its first `unmarked` bytes, to its end or a mark.
  const char* data = data_;
  start_ = at;
  checked_ = std::max(checked_, start_ + unmarked);
  const char* stop = FindLineEndOrMark(data + checked_, data + end_);
  if (stop == nullptr) {
    checked_ = end_;
    return NextLine(line);  // the line goes on past the buffered bytes
  }
  if (*stop == kEndOfFileMark) {
    EndAtMark(static_cast<size_t>(stop - data));
    *line = std::string_view(data + start_, end_ - start_);
    start_ = end_;
    return true;
  }
  const size_t end = static_cast<size_t>(stop - data);
  size_t length = end - start_;
  if (data[end - 1] == '\r') --length;
  *line = std::string_view(data + start_, length);
  start_ = checked_ = end + 1;
  return true;
}

bool TextReader::PassOverLineBeyondBuffer() {
  for (;;) {
    start_ = end_;
    if (!Fill(false)) return false;
    const char* stop = FindLineEndOrMark(data_ + start_, data_ + end_);
    if (stop != nullptr && *stop == kEndOfFileMark) {
      EndAtMark(static_cast<size_t>(stop - data_));
      start_ = end_;
      return false;
    }
    if (stop != nullptr) {
      start_ = checked_ = static_cast<size_t>(stop - data_) + 1;
      return true;
    }
    checked_ = end_;
  }
}

bool TextReader::NextLineBeginningHolding(std::string_view prefix, std::string_view key,
                                          std::string_view* line) {
  if (key.empty() || key.find('\n') != key.npos || key.find(kEndOfFileMark) != key.npos)
    return NextLineBeginning(prefix, line);
  // start_ is always the start of a line. Lines are passed over here only when they surely do
  // not hold the key; anything else is left to NextLineBeginning from the line's start.
  for (;;) {
    if (start_ == end_) return NextLineBeginning(prefix, line);
    const char* data = data_;
    const char* hit = FindKeyOrMark(data + start_, data + end_, key);
    if (hit == nullptr) {
      checked_ = end_;  // the search met no mark
      // The last line may go on, and hold the key, past the buffered bytes: it is kept.
      const void* lf = memrchr(data + start_, '\n', end_ - start_);
      if (lf == nullptr) return NextLineBeginning(prefix, line);
      start_ = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
      if (!Fill(false)) return NextLineBeginning(prefix, line);
      continue;
    }
    // No mark and no key lie before the hit: the lines before its line are passed over.
    const size_t at = static_cast<size_t>(hit - data);
    const void* lf = memrchr(data + start_, '\n', at - start_);
    start_ = lf == nullptr ? start_ : static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
    checked_ = std::max(checked_, start_);
    if (*hit == kEndOfFileMark || end_ - start_ < prefix.size() ||
        BeginsWith(data + start_, prefix))
      return NextLineBeginning(prefix, line);
    // The key stands in a line that does not begin so: passed over to its end.
    const char* stop = FindLineEndOrMark(hit, data + end_);
    if (stop == nullptr || *stop == kEndOfFileMark) return NextLineBeginning(prefix, line);
    start_ = static_cast<size_t>(stop - data) + 1;
    checked_ = std::max(checked_, start_);
  }
}

bool TextReader::NextPiece(std::string_view* piece, bool* ends) {
  MarkChecked(end_);
  for (;;) {
    if (start_ < end_) {
      const char* lf = static_cast<const char*>(memchr(data_ + start_, '\n', end_ - start_));
      if (lf != nullptr) {
        const size_t stop = static_cast<size_t>(lf - data_);
        size_t length = stop - start_;
        if (length > 0 && data_[stop - 1] == '\r') --length;
        *piece = std::string_view(data_ + start_, length);
        start_ = stop + 1;
        *ends = true;
        mid_line_ = false;
        return true;
      }
      // No line end is buffered: give what is, less a CR at its end, which may begin the line
      // end that the next read brings.
      size_t length = end_ - start_;
      if (data_[end_ - 1] == '\r' && !eof_) --length;
      if (length > 0) {
        *piece = std::string_view(data_ + start_, length);
        start_ += length;
        *ends = false;
        mid_line_ = true;
        return true;
      }
    }
    if (!Fill()) {
      if (start_ == end_ && !mid_line_) return false;
      // The end of the file ends the line.
      *piece = std::string_view(data_ + start_, end_ - start_);
      start_ = end_;
      *ends = true;
      mid_line_ = false;
      return true;
    }
  }
}

bool TextReader::SkipByteOrderMark() {
  if (Position() != 0) return false;
  MarkChecked(end_);
  while (end_ - start_ < kByteOrderMark.size() && Fill()) {
  }
  if (!StartsWithByteOrderMark(std::string_view(data_ + start_, end_ - start_))) return false;
  start_ += kByteOrderMark.size();
  return true;
}

void TextReader::SkipLine() {
  std::string_view piece;
  bool ends = false;
  while (!ends && NextPiece(&piece, &ends)) {
  }
}

}  // namespace talvorin
