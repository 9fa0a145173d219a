// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's seam to the files: paths in the server directory and beside the BBS's import and
// export files, their flocks, and records that hold all of their text from their first moment.
// Which file goes with which (a request file's progress record, a stage's journal) is the
// glue's own business, above this seam.

#ifndef TALVORIN_GLUE_SYSTEM_FILES_H_
#define TALVORIN_GLUE_SYSTEM_FILES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvorin::glue {

// What stands under a path (symbolic links followed).
struct PathInfo {
  bool exists = false;
  bool is_file = false;
  bool is_directory = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
};

// An exclusive flock on an open descriptor of a directory (or file), held while the object
// lives or until the end of the process, so a killed run frees it and leaves nothing behind.
class HeldFlock {
 public:
  virtual ~HeldFlock() = default;
};

// Called under a file's flock before bytes are appended, with the file's size then: false
// (with `error` set) appends nothing.
using BeforeAppend = std::function<bool(int64_t size, std::string* error)>;

class Files {
 public:
  virtual ~Files() = default;

  virtual PathInfo StatPath(const std::string& path) = 0;
  // All of a file into `bytes`; false (with `error` set when given) when it cannot be read.
  virtual bool ReadWholeFile(const std::string& path, std::string* bytes,
                             std::string* error = nullptr) = 0;
  // Writes `text` to `path` so that it holds either its old content or all of `text`: a
  // temporary file PATH.tmp.PID, flushed, renamed over it, and the directory flushed.
  virtual bool WriteAtomic(const std::string& path, std::string_view text) = 0;
  // Makes `path`, where nothing stands yet, hold the short record `text` (no NUL byte) from its
  // first moment on, flushed to the disk with its directory. Where the file system has symbolic
  // links the record is a link's target: made in one step, it needs no temporary file and one
  // flush (of the directory) instead of two; elsewhere it is written as WriteAtomic writes.
  virtual bool WriteRecord(const std::string& path, std::string_view text) = 0;
  // What WriteRecord (or WriteAtomic) left under `path`; false when it cannot be read, with
  // `missing` set when nothing stands there.
  virtual bool ReadRecord(const std::string& path, std::string* text, bool* missing) = 0;
  // Appends `bytes` in one write(2) to `path`, which must exist unless `create`; the file is
  // flushed. A write that fails part way is cut back. False with `error` set on failure.
  virtual bool AppendOnce(const std::string& path, std::string_view bytes, bool create,
                          std::string* error) = 0;
  // Appends `bytes` to `path` (created when missing) under an exclusive flock(2) on it, taken
  // again when the name came to hold another file meanwhile (talvorin deletes its request file
  // under that lock); `before`, when given, runs under the lock first. Waits at most `wait`
  // seconds for the flock (negative: as long as it takes): false with `busy` set when another
  // process holds it still. Cut back on failure; flushed. False with `error` set.
  virtual bool AppendLocked(const std::string& path, std::string_view bytes, std::string* error,
                            const BeforeAppend& before = nullptr, double wait = -1,
                            bool* busy = nullptr) = 0;
  // Under `path`'s flock: its bytes from `offset` on appended to `target` (as AppendLocked),
  // then `path` cut back to `offset`.
  virtual bool MoveTail(const std::string& path, int64_t offset, const std::string& target,
                        std::string* error) = 0;
  // Creates `path` exclusively, holding `text` from its first moment on (written to
  // PATH.talvorin-PID, then linked), so a kill never leaves it empty. On failure false, with
  // `error` one of "EEXIST", "ENOENT", "EACCES", "EROFS" or the system's text.
  virtual bool CreateExclusive(const std::string& path, std::string_view text,
                               std::string* error) = 0;
  // The permission bits of `from` given to `to`; false on failure.
  virtual bool CopyMode(const std::string& from, const std::string& to) = 0;
  virtual bool RenamePath(const std::string& from, const std::string& to) = 0;
  // Renames `from` to `to` unless something stands under `to` (then false), in one step.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Whether another process holds `path` open for writing: kNone, kSome, or kUnknown where
  // that cannot be asked (the file is missing, or the file system or this user's rights do not
  // allow the question).
  enum class Writers { kNone, kSome, kUnknown };
  virtual Writers WritersOf(const std::string& path) = 0;
  virtual bool RemovePath(const std::string& path) = 0;  // true also when it was missing
  virtual bool TruncatePath(const std::string& path, int64_t length) = 0;
  // Flushes a file or directory to the disk; failures are passed over.
  virtual void SyncPath(const std::string& path) = 0;
  virtual bool TouchPath(const std::string& path) = 0;  // creates it, or sets its times to now
  virtual bool IsWritableDirectory(const std::string& path) = 0;
  virtual bool IsReadable(const std::string& path) = 0;
  virtual bool IsExecutable(const std::string& path) = 0;
  // The names in a directory ("." and ".." aside), in byte order; empty when unreadable.
  virtual std::vector<std::string> ListDirectory(const std::string& path) = 0;

  // The current directory, and entering one (symbolic links resolved).
  virtual std::string CurrentDirectory() = 0;
  virtual bool EnterDirectory(const std::string& path) = 0;
  virtual std::string RealPath(const std::string& path) = 0;  // empty when unresolvable

  // An exclusive flock on `path` (opened for reading), waiting at most `wait_seconds`; null
  // when it cannot be opened (`missing` then set, when given) or is still held.
  virtual std::unique_ptr<HeldFlock> TakeFlock(const std::string& path, double wait_seconds,
                                               bool* missing = nullptr) = 0;

  // Built on the operations above.
  // "DEVICE:INODE", telling a file from a new one made under the same name; empty if missing.
  std::string Identity(const std::string& path);
  bool SameFile(const std::string& a, const std::string& b);
  // Copies `from` to `to` so that `to` holds its old content or all of `from`.
  bool CopyAtomic(const std::string& from, const std::string& to);
  bool Exists(const std::string& path) { return StatPath(path).exists; }
  bool IsFile(const std::string& path) { return StatPath(path).is_file; }
  int64_t SizeOf(const std::string& path) { return StatPath(path).size; }
  std::string ReadText(const std::string& path);  // empty when it cannot be read
};

// Path names.
std::string DirectoryOf(const std::string& path);  // "." for a bare name
std::string BaseName(const std::string& path);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_SYSTEM_FILES_H_
