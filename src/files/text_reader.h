// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Reading text files line by line. A line ends at LF, a CR directly before the LF is not part of
// it, and a 1Ah byte ends the file; a last line without a line end is still a line.

#ifndef TALVORIN_FILES_TEXT_READER_H_
#define TALVORIN_FILES_TEXT_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace talvorin {

class TextReader {
 public:
  // Opens a file under a DOS name for reading; raises as FileSystem::OpenForReading does.
  TextReader(FileSystem& files, std::string_view name);
  // Reads an open file, which the reader takes over, or one that stays the caller's.
  explicit TextReader(std::unique_ptr<ReadableFile> file);
  explicit TextReader(ReadableFile& file);
  // Reads bytes held in memory, which must outlive the reader, as it would a file holding them.
  struct InMemory {};
  TextReader(InMemory, std::string_view bytes);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // True when no byte, or only a 1Ah, follows.
  bool AtEnd();
  // The next line; raises input past end (62) at the end of the file.
  std::string ReadLine();
  // Reads the next line into `line`, reusing its storage; raises 62 at the end.
  void ReadLine(std::string* line);
  // The next line without copying it: `line` views the reader's buffer and stays valid until
  // the next read or Close. False, with `line` untouched, at the end of the file.
  bool NextLine(std::string_view* line);
  // The next lines as they stand in the file, line ends and all, for a copy of a whole text:
  // as many whole lines as are buffered (each ending with its LF), or the last line of the file
  // without a line end, or a line as far as its LF when it is longer than the buffer was. Views
  // the reader's buffer as NextLine does; false at the end of the file.
  bool NextLines(std::string_view* lines);
  // Passes over the lines that do not begin with `prefix` (which holds no line feed) and
  // reads the next one that does, as NextLine; false at the end of the file. The lines passed
  // over are found by one search through the buffered bytes, not line by line, which looks for
  // the end-of-file mark on its way.
  bool NextLineBeginning(std::string_view prefix, std::string_view* line);
  // As NextLineBeginning, but first passes over every line that does not hold `key` (neither a
  // line feed nor an end-of-file mark in it), found by one search for the key through the
  // buffered bytes, which looks for the end-of-file mark on its way: for a search through lines
  // that few of them can match. The line given need not hold the key; no line passed over
  // both begins with `prefix` and holds it.
  bool NextLineBeginningHolding(std::string_view prefix, std::string_view key,
                                std::string_view* line);
  // The next line in pieces, for lines that are only looked at as they pass: each call gives
  // the next piece of the line (the whole line when it is buffered already), with `*ends` set
  // on its last piece, so that a line costs no more memory than the reader's buffer whatever
  // its length. A piece stays valid until the next read. False at the end of the file, when no
  // line is left to begin.
  bool NextPiece(std::string_view* piece, bool* ends);
  // Passes over the rest of the current line (all of the next line, at a line's beginning).
  void SkipLine();
  // At the very start of a file the sysop writes: passes over a UTF-8 byte-order mark (EF BB
  // BF) as if it were not there. True when there was one; Position() is then 3. Does nothing
  // anywhere but at the start of the file.
  bool SkipByteOrderMark();
  void Close();

  // The version of the open file now; false when it cannot be told.
  bool Version(FileVersion* version);
  // The version that the file had when it was opened; false for bytes in memory.
  bool OpenedVersion(FileVersion* version) const;
  // Reads all of a file just opened, its bytes as they stand, into `bytes`; false when the file
  // holds more than `largest` bytes or a read fails. The reader is at the end afterwards.
  bool ReadWhole(std::string* bytes, size_t largest);
  // Where the next line begins, counted in bytes from the start of the file.
  size_t Position() const { return bytes_read_ - (end_ - start_); }
  // Reads on from `offset` of the file, which must be the beginning of a line.
  void Seek(int64_t offset);
  // Reads `length` bytes at `offset` of the file into `bytes`, without moving the reader; for a
  // part of a line read before, which was not kept. Raises when the bytes cannot be read.
  void ReadAt(int64_t offset, size_t length, std::string* bytes);
  // After the end was reached: true, and the reader reads on, when the file has grown since,
  // unless an end-of-file mark ended it.
  bool ReadOn();
  // How much of the file has been read: all of it once an end-of-file mark was met, as nothing
  // after the mark belongs to the file.
  int64_t Consumed() {
    MarkChecked(end_);
    return marked_ ? INT64_MAX : static_cast<int64_t>(bytes_read_);
  }

 private:
  // Reads more of the file into the buffer; false when nothing more came. The bytes read are
  // looked through for an end-of-file mark at once unless `look_for_mark` is false: the search
  // for a line beginning looks for the mark itself, in the same pass.
  bool Fill(bool look_for_mark = true);
  // Makes sure that no end-of-file mark lies in the buffer before `to`: true when none does,
  // else the file ends at the first one.
  bool MarkChecked(size_t to) { return to <= checked_ || NoMarkBefore(to); }
  bool NoMarkBefore(size_t to);
  // The file ends at the buffered byte `at`, an end-of-file mark.
  void EndAtMark(size_t at);
  // The steps of NextLineBeginning. LineFrom reads the line that begins at the buffered byte
  // `at`, whose first `unmarked` bytes hold no end-of-file mark, as NextLine does.
  // PassOverLineBeyondBuffer passes over the line at start_, which goes on past the buffered
  // bytes, as far as its line feed (true) or the end of the file or a mark (false).
  bool LineFrom(size_t at, size_t unmarked, std::string_view* line);
  bool PassOverLineBeyondBuffer();

  std::unique_ptr<ReadableFile> owned_;
  ReadableFile* file_ = nullptr;
  // Reads stop at this length, the file's when it was opened (or when ReadOn found it longer),
  // so that the end needs no read of its own.
  int64_t end_of_file_ = INT64_MAX;
  bool eof_ = false;
  bool marked_ = false;         // a 1Ah byte ended the file
  bool mid_line_ = false;       // NextPiece gave part of a line
  const char* data_ = nullptr;  // the buffer, or the bytes of a reader in memory
  // The buffer, from malloc: a large one grows by realloc, which moves its pages rather than
  // copying them, so that a long line is not held twice while the buffer grows.
  struct Free {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char, Free> buffer_;
  size_t capacity_ = 0;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t bytes_read_ = 0;
  // The buffered bytes before this offset hold no end-of-file mark; never less than start_.
  size_t checked_ = 0;
};

// The version of a file is settled when its last change lies at least a second before now on
// the clock that stamps file times. Only then does every later change show: the stamps come
// from coarse clock ticks, and a change in the tick of the change before it would leave the
// version as it was.
// The UTF-8 byte-order mark that an editor may put at the start of a sysop's file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// True when `bytes` begin with the byte-order mark.
inline bool StartsWithByteOrderMark(std::string_view bytes) {
  return bytes.starts_with(kByteOrderMark);
}

bool VersionSettled(FileSystem& files, const FileVersion& version);

}  // namespace talvorin

#endif  // TALVORIN_FILES_TEXT_READER_H_
