// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The seam to the machine for files: everything the server does with files, under DOS names.
// The program uses the Linux implementation (linux_file_system.h); tests use an in-memory fake
// and a wrapper that makes chosen operations fail. Every failure raises the execution error
// that the failure's number gives; "not there" is an answer where the caller asks.
//
// A DOS name is case-insensitive and may separate its parts by "\" or "/": each part is the
// entry of exactly that name, else the first entry in byte order whose name equals it with
// A-Z and a-z folded, else the part as built (the name a created file gets). A name that ends
// in a separator names a directory, never a file.

#ifndef TALVORIN_PLATFORM_FILE_SYSTEM_H_
#define TALVORIN_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/file_identity.h"

namespace talvorin {

// What tells one version of a file from another: a file whose version is unchanged holds the
// bytes it held, as every change to it gives it a new change time.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

// What stands under a name.
struct FileInfo {
  enum class Kind { kMissing, kFile, kDirectory, kOther };  // kOther: a FIFO, device or socket
  Kind kind = Kind::kMissing;
  FileVersion version;
  int64_t born_ns = 0;  // when the file was made, 0 where the file system does not say

  bool IsFile() const { return kind == Kind::kFile; }
  int64_t length() const { return version.size; }
  FileIdentity identity() const { return {version.device, version.inode, born_ns}; }
};

// An open ordinary file, read from its start on.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `size` bytes at the current place; the count read, 0 at the end of the file.
  // Raises on failure.
  virtual size_t Read(char* buffer, size_t size) = 0;
  // Reads up to `size` bytes at `offset` without moving the current place. Raises on failure.
  virtual size_t ReadAt(int64_t offset, char* buffer, size_t size) = 0;
  // Moves the current place to `offset`. Raises on failure.
  virtual void Seek(int64_t offset) = 0;
  // The file as it stands now; false when that cannot be told.
  virtual bool Now(FileInfo* info) = 0;
  // The file as it stood when it was opened.
  const FileInfo& opened() const { return opened_; }

 protected:
  FileInfo opened_;
};

// An open ordinary file that is only ever appended to.
class AppendableFile {
 public:
  virtual ~AppendableFile() = default;
  // Appends all of `bytes`. Raises on failure (a part may have been written).
  virtual void Append(std::string_view bytes) = 0;
  // Starts the file on its way to the disk without waiting; only a hint, never fails.
  virtual void StartWriteback() = 0;
  // Closes the file. Raises when the close reports a failure.
  virtual void Close() = 0;
  // The file as it stood when it was opened, before anything was appended.
  const FileInfo& opened() const { return opened_; }

 protected:
  FileInfo opened_;
};

// An open ordinary file read and rewritten in place: ROTATE.TRL's counter, the progress file.
class RewritableFile : public ReadableFile {
 public:
  // Writes all of `bytes` at `offset`, over what stands there. Raises on failure.
  virtual void WriteAt(int64_t offset, std::string_view bytes) = 0;
  // Closes the file. Raises when the close reports a failure.
  virtual void Close() = 0;
};

// An ordinary file opened for reading, with an exclusive lock on it held while the object lives.
class LockedFile : public ReadableFile {
 public:
  // The length of the locked file now; -1 when it cannot be told.
  int64_t Length() {
    FileInfo info;
    return Now(&info) ? info.length() : -1;
  }
  // The identity of the locked file.
  FileIdentity identity() const { return opened().identity(); }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The name as it stands on disk (a path relative to the server directory, "/" between its
  // parts), resolved as the DOS name rules say. Never fails.
  virtual std::string Resolve(std::string_view name) = 0;

  // What stands under a name; a name that cannot be looked at is missing. Never raises.
  virtual FileInfo Stat(std::string_view name) = 0;

  // The names, as they stand on disk, of the ordinary files (names beginning with "." aside)
  // that match the part of `pattern` after its last separator ("*" any run of bytes, "?" any
  // one, case folded), in the directory before it (the server directory when there is none), in
  // byte order. Raises 76 when that directory does not exist.
  virtual std::vector<std::string> FindFiles(std::string_view pattern) = 0;

  // Opens an ordinary file for reading. Anything else under the name (a directory, a FIFO, a
  // device) raises 75 without waiting on it; a missing file 53, a missing directory 76.
  virtual std::unique_ptr<ReadableFile> OpenForReading(std::string_view name) = 0;
  // Opens for reading the ordinary file that a directory search for the name finds; null when
  // it finds none (nothing, or not an ordinary file, stands under the name). Raises when the
  // file found cannot be opened.
  virtual std::unique_ptr<ReadableFile> OpenIfFound(std::string_view name) = 0;
  // Opens the file at a path of the machine, as given (the callbook file, which may be a pipe).
  virtual std::unique_ptr<ReadableFile> OpenPath(std::string_view path) = 0;
  // Opens an ordinary file for appending, creating it when missing. Anything but an ordinary
  // file raises 75 without waiting.
  virtual std::unique_ptr<AppendableFile> OpenForAppending(std::string_view name) = 0;
  // Creates a new empty file and opens it for appending; null when anything (a file, a
  // directory, a FIFO) stands under the name already. A symbolic link to nothing raises 57:
  // nothing is made through it. Raises when the file cannot be made.
  virtual std::unique_ptr<AppendableFile> CreateNew(std::string_view name) = 0;
  // Opens an ordinary file for reading and rewriting in place, creating it when missing and
  // `create` is set; without `create`, null when it is missing. As OpenForReading on failure.
  virtual std::unique_ptr<RewritableFile> OpenForRewriting(std::string_view name,
                                                           bool create = false) = 0;

  // Creates a missing file empty; a name that exists, whatever it names, is left as it is.
  // Raises when the file cannot be created.
  virtual void CreateIfMissing(std::string_view name) = 0;
  // Deletes a file. Raises on failure.
  virtual void Delete(std::string_view name) = 0;
  // Cuts a file back to `length` bytes. Raises on failure.
  virtual void Truncate(std::string_view name, int64_t length) = 0;
  // Flushes a file or a directory to stable storage. A missing name, and one that is neither (a
  // FIFO, say), is passed over. Raises on failure.
  virtual void Sync(std::string_view name) = 0;

  // Opens an existing ordinary file for reading and takes an exclusive lock on it without
  // waiting: null when the file cannot be opened, another process holds the lock, or the name
  // no longer names the file locked.
  virtual std::unique_ptr<LockedFile> TryLock(std::string_view name) = 0;

  // The time now on the clock that stamps the files' times, in nanoseconds.
  virtual int64_t FileClockNs() = 0;
};

// The execution error number of an errno value. `missing_directory` tells an ENOENT that came
// from a directory on the way (76) from one of the file itself (53).
int ErrorNumberFor(int error, bool missing_directory = false);

// Directory search by name: true when an ordinary file of that name exists. Never raises.
bool FindFile(FileSystem& files, std::string_view name);
// True when an entry of that name exists, whatever its kind. Never raises.
bool EntryExists(FileSystem& files, std::string_view name);
// Length in bytes of an existing file; raises 53 when there is none.
int64_t FileLength(FileSystem& files, std::string_view name);

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_FILE_SYSTEM_H_
