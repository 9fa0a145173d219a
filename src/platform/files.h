// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Files on Linux under DOS names: case-folded name resolution, text reading and writing, the
// directory searches, deletion and length. Every failure raises the execution error that
// ErrorNumberFor gives; "not found" answers of the searches are answers, not failures.

#ifndef TALVORIN_PLATFORM_FILES_H_
#define TALVORIN_PLATFORM_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/file_identity.h"

namespace talvorin {

// True when two names are equal once A-Z and a-z are folded.
bool NamesEqualFolded(std::string_view a, std::string_view b);

// True when `name` matches a DOS wildcard pattern ("*" any run, "?" any one byte), case folded.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// The Linux path of a DOS name, resolved one component at a time ("\" and "/" both separate):
// an entry of exactly that name, else the first in byte order that equals it case-folded, else
// the component as built. Never fails.
std::string ResolvePath(std::string_view name);

// The execution error number of an errno value. `missing_directory` tells an ENOENT that came
// from a directory on the way (76) from one of the file itself (53).
int ErrorNumberFor(int error, bool missing_directory = false);

// Directory search by name: true when a regular file of that name exists. Never raises.
bool FindFile(std::string_view name);
// The same, giving the file's length in bytes when it exists.
bool FindFile(std::string_view name, int64_t* length);

// Directory search by wildcard: the names, as they stand on disk, of the regular files (names
// beginning with "." excluded) that match the part of `pattern` after its last separator, in
// the directory before it (the current one when there is none), in byte order. Raises 76 when
// that directory does not exist.
std::vector<std::string> FindFiles(std::string_view pattern);

// True when a directory entry of that name exists, whatever its kind. Never raises.
bool EntryExists(std::string_view name);

// Length in bytes of an existing file.
int64_t FileLength(std::string_view name);

// Deletes a file.
void DeleteFile(std::string_view name);

// Creates a missing file empty; a name that exists, whatever it names, is left as it is (a
// reader of it then says what is wrong). Raises when the file cannot be created.
void CreateIfMissing(std::string_view name);

// Cuts a file back to `length` bytes. Used to take back a reply that failed part-way.
void TruncateFile(std::string_view name, int64_t length);

// Writes bytes at `offset` of an existing file, overwriting in place.
void WriteBytesAt(std::string_view name, int64_t offset, std::string_view bytes);

// Flushes a file to stable storage. A missing file, and a name that is not an ordinary file or
// a directory (a FIFO, say, which opening would wait on), is passed over.
void SyncFile(std::string_view name);

// Appends the bytes of file `source` from `offset` to its end, as they stand, to `target`
// (created when missing; only an ordinary file), and flushes `target` and its directory to
// stable storage. Raises on failure; `target` may then hold part of the bytes.
void AppendFileTail(std::string_view source, int64_t offset, std::string_view target);

// The identity and length of a file, when a file of that name exists. Never raises.
bool FileState(std::string_view name, FileIdentity* identity, int64_t* length);

// A small file rewritten in place, from its first byte, while it is open: a process killed at
// any point leaves the whole of the last text written, as the kernel keeps what a write handed
// it. Bytes beyond the text from an earlier, longer text stay; the reader of the file must
// tell where its text ends. Opened only on an ordinary file or a missing name.
class InPlaceFile {
 public:
  InPlaceFile() = default;
  ~InPlaceFile();
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;

  // Opens the file for writing, creating it when missing. Raises on failure.
  void Open(std::string_view name);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes `text` at the first byte. Raises on failure.
  void Rewrite(std::string_view text);
  // Flushes the file to stable storage. Raises on failure.
  void Sync();
  void Close();

 private:
  int fd_ = -1;
};

// An advisory lock on a file, held while the object lives. Two runs in one directory would
// answer the same requests twice; the one that does not get the lock takes no part.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept : fd_(other.fd_), identity_(other.identity_) {
    other.fd_ = -1;
  }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on an existing file without waiting. False when the file cannot be opened,
  // another process holds the lock, or the name no longer names the file that was locked (it
  // was deleted or replaced meanwhile).
  bool TryLock(std::string_view name);
  // The length of the locked file now; -1 when it cannot be told.
  int64_t Length() const;
  // True when `name` still names the locked file; false when it names another file or none.
  // Raises when that cannot be told.
  bool Names(std::string_view name) const;
  // The identity of the locked file.
  const FileIdentity& identity() const { return identity_; }

 private:
  int fd_ = -1;
  FileIdentity identity_;
};

// What tells one version of a file from another: Linux gives a file a new change time with
// every change to it, so a file whose version is unchanged holds the bytes it held.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

// True when the version's last change lies at least a second before now on the clock that
// stamps file times. Only then does every later change show: the stamps come from coarse clock
// ticks, and a change in the tick of the change before it would leave the version as it was.
bool VersionSettled(const FileVersion& version);

// Reads a text file line by line. A line ends at LF, a CR directly before the LF is not part
// of it, and a 1Ah byte ends the file. The file is closed when the reader goes.
class TextReader {
 public:
  // Opens the file for reading; raises on failure (a directory gives 75, and so does anything
  // but an ordinary file under a DOS name). A DOS name is resolved as ResolvePath says; with
  // `dos_name` false the name is a Linux path used as given.
  explicit TextReader(std::string_view name, bool dos_name = true);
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
  // Passes over the lines that do not begin with `prefix` (which holds no line feed) and
  // reads the next one that does, as NextLine; false at the end of the file. The lines passed
  // over are found by one search through the buffered bytes, not line by line.
  bool NextLineBeginning(std::string_view prefix, std::string_view* line);
  void Close();

  // The version of the open file now; false when it cannot be told.
  bool Version(FileVersion* version);
  // The version that the file had when it was opened; false when it could not be told.
  bool OpenedVersion(FileVersion* version) const;
  // Reads all of a file just opened, its bytes as they stand, into `bytes`; false when the file
  // holds more than `largest` bytes or a read fails. The reader is at the end afterwards.
  bool ReadWhole(std::string* bytes, size_t largest);
  // Where the next line begins, counted in bytes from the start of the file.
  size_t Position() const { return bytes_read_ - (end_ - start_); }

  // The next line in pieces, for lines that are only looked at as they pass: each call gives
  // the next piece of the line (the whole line when it is buffered already), with `*ends` set
  // on its last piece, so that a line costs no more memory than the reader's buffer whatever
  // its length. A piece stays valid until the next read. False at the end of the file, when no
  // line is left to begin.
  bool NextPiece(std::string_view* piece, bool* ends);
  // Passes over the rest of the current line (all of the next line, at a line's beginning).
  void SkipLine();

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
  int64_t Consumed() const { return marked_ ? INT64_MAX : static_cast<int64_t>(bytes_read_); }

 private:
  bool Fill();

  int fd_ = -1;
  bool eof_ = false;
  bool marked_ = false;  // a 1Ah byte ended the file
  bool mid_line_ = false;  // NextPiece gave part of a line
  bool opened_version_known_ = false;
  FileVersion opened_version_;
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
};

// Writes a text file: every line ends with CR LF, bytes go out as they stand.
class TextWriter {
 public:
  enum class Mode { kAppend, kCreateNew };
  // Opens for appending (creating a missing file), or creates a file that must not exist yet.
  // Only an ordinary file is opened: anything else of that name (a FIFO, a device, a socket, a
  // directory) raises 75 at once, without waiting on it.
  TextWriter(std::string_view name, Mode mode = Mode::kAppend);
  // Closes without reporting; call Close() to learn of a failure.
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void WriteLine(std::string_view line);
  void Write(std::string_view bytes);
  // Writes out what is buffered and closes; raises on failure. The file's length and identity
  // after the last write go to `length` and `identity` when they are given.
  void Close(int64_t* length = nullptr, FileIdentity* identity = nullptr);

 private:
  void Flush();

  int fd_ = -1;
  std::string buffer_;
  uint64_t written_ = 0;
};

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_FILES_H_
