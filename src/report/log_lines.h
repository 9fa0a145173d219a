// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The lines of a log file, plain or gzip-compressed (as logrotate leaves the older ones), read
// in pieces: the file is never held in memory, and one line at most a bounded length. A thread
// of its own reads (and uncompresses) the next pieces while the lines of one are counted.

#ifndef TALVORIN_REPORT_LOG_LINES_H_
#define TALVORIN_REPORT_LOG_LINES_H_

#include <zlib.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace talvorin {

class LogLines {
 public:
  // Lines longer than this are given cut to it; no entry the server writes comes near it.
  static constexpr size_t kLongestLine = 64 * 1024;
  // The file is read in pieces of this many bytes (uncompressed), from its start.
  static constexpr size_t kPieceSize = 16 * kLongestLine;

  LogLines() = default;
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  ~LogLines();

  // Opens the file for reading, never for writing, and starts reading it. False when it cannot
  // be opened, with the reason in *error.
  bool Open(const std::string& path, std::string* error);

  // The next line without its LF and a CR before it, valid up to the next call; *cut says
  // whether it was longer than kLongestLine. False at the end of the file, and when reading
  // failed (a damaged compressed file, an I/O error), with error() telling which.
  bool Next(std::string_view* line, bool* cut);

  // Passes over the next line when it is `text` exactly, ending in LF or CR LF, and it has been
  // read in already: a shortcut for the line that follows every entry. False, having passed
  // over nothing, otherwise; Next then gives the line.
  bool SkipLine(std::string_view text);

  // Why reading stopped before the end; empty when it did not.
  const std::string& error() const { return error_; }

  // The number of the line Next gave last, from 1.
  long line_number() const { return line_number_; }

 private:
  // A piece of the file: room for the start of a line that the piece before left unfinished
  // (kLongestLine bytes), then the bytes read.
  struct Piece {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;  // the bytes read
  };
  static constexpr int kPieces = 3;

  // Takes the next piece read, with the bytes not yet given put before it; false when none
  // came. At most kLongestLine - 1 bytes may be left in the piece before.
  bool Fill();
  // The reading thread: fills the free pieces in turn until the end of the file or an error.
  void ReadPieces();

  gzFile file_ = nullptr;
  std::array<Piece, kPieces> pieces_;
  int current_ = -1;            // the piece the lines are given from; -1 before the first
  const char* data_ = nullptr;  // its bytes
  size_t begin_ = 0;            // the first byte not yet given
  size_t end_ = 0;              // the end of the bytes read
  bool at_end_ = false;

  // Between the two threads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> read_;  // pieces read, in the order of the file
  std::deque<int> free_;  // pieces to be read into
  bool reading_done_ = false;
  bool stop_ = false;
  std::string read_error_;
  std::thread reader_;
  long line_number_ = 0;
  std::string cut_line_;  // the first bytes of a line too long, kept while the rest is passed
  std::string error_;
};

}  // namespace talvorin

#endif  // TALVORIN_REPORT_LOG_LINES_H_
