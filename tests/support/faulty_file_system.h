// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A file system that passes every operation on to another one, counts them, and makes the one
// with a chosen number fail with a chosen error, as a failing disk would. Every operation of the
// file system and of the files it opens counts; a trace, when asked for, gets a line per
// operation, "N op NAME", the failed one marked "N !op NAME", so that a harness learns how many
// there are and in what order they come.

#ifndef TALVORIN_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
#define TALVORIN_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace talvorin {

class FaultyFileSystem : public FileSystem {
 public:
  // Operation `fail_at` (counted from 1; 0 for none) raises the execution error of errno
  // `error`; `trace`, when not null, gets the trace lines.
  FaultyFileSystem(FileSystem& files, long fail_at, int error, std::FILE* trace);

  std::string Resolve(std::string_view name) override;
  FileInfo Stat(std::string_view name) override;
  std::vector<std::string> FindFiles(std::string_view pattern) override;
  std::unique_ptr<ReadableFile> OpenForReading(std::string_view name) override;
  std::unique_ptr<ReadableFile> OpenIfFound(std::string_view name) override;
  std::unique_ptr<ReadableFile> OpenPath(std::string_view path) override;
  std::unique_ptr<AppendableFile> OpenForAppending(std::string_view name) override;
  std::unique_ptr<AppendableFile> CreateNew(std::string_view name) override;
  std::unique_ptr<RewritableFile> OpenForRewriting(std::string_view name, bool create) override;
  void CreateIfMissing(std::string_view name) override;
  void Delete(std::string_view name) override;
  void Truncate(std::string_view name, int64_t length) override;
  void Sync(std::string_view name) override;
  std::unique_ptr<LockedFile> TryLock(std::string_view name) override;
  int64_t FileClockNs() override { return files_.FileClockNs(); }

  // Counts an operation; true when it is the one to fail.
  bool Fails(const char* op, std::string_view name);
  // Counts an operation and raises when it is the one to fail.
  void Count(const char* op, std::string_view name);
  int error() const { return error_; }

 private:
  FileSystem& files_;
  long fail_at_;
  int error_;
  std::FILE* trace_;
  long count_ = 0;
};

// The file system of a run of the program built for the fault-injection tests: the Linux one,
// wrapped when TALVORIN_FAULT_AT names an operation to fail (TALVORIN_FAULT_ERRNO: ENOSPC,
// EIO, EACCES or ENOENT, EIO when unnamed) or TALVORIN_FAULT_TRACE names a trace file.
std::unique_ptr<FileSystem> FaultInjectionFiles(FileSystem& real);

}  // namespace talvorin

#endif  // TALVORIN_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
