// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "support/faulty_file_system.h"

#include <cerrno>
#include <cstdlib>

#include "context/execution_error.h"

namespace talvorin {

namespace {

// The files a faulty file system opens: every operation on them counts too.
template <typename Base>
class FaultyReadable : public Base {
 public:
  // The base class is a template parameter, so opened_ has to be reached through this->. It is
  // copied once here, which means file must not be null; the callers that may get null from the
  // wrapped system check before they build a wrapper.
  FaultyReadable(FaultyFileSystem& files, std::unique_ptr<ReadableFile> file, std::string name)
      : files_(files), file_(std::move(file)), name_(std::move(name)) {
    this->opened_ = file_->opened();
  }
  // The count comes before the call is passed on, so when this read is the one to fail, the buffer
  // and the wrapped file's position stay as they were.
  size_t Read(char* buffer, size_t size) override {
    files_.Count("read", name_);
    return file_->Read(buffer, size);
  }
  size_t ReadAt(int64_t offset, char* buffer, size_t size) override {
    files_.Count("read", name_);
    return file_->ReadAt(offset, buffer, size);
  }
  void Seek(int64_t offset) override {
    files_.Count("seek", name_);
    file_->Seek(offset);
  }
  // A failed fstat is reported as false instead of being raised. The && stops there, so the
  // wrapped file is not asked and *info is left alone.
  bool Now(FileInfo* info) override { return !files_.Fails("fstat", name_) && file_->Now(info); }

 protected:
  FaultyFileSystem& files_;
  std::unique_ptr<ReadableFile> file_;
  std::string name_;
};

using FaultyLock = FaultyReadable<LockedFile>;

class FaultyReading : public FaultyReadable<RewritableFile> {
 public:
  using FaultyReadable::FaultyReadable;
  // file_ is held as a ReadableFile and the cast is unchecked, so this may be called only when the
  // wrapped object really is a RewritableFile, as it is for files from OpenForRewriting.
  void WriteAt(int64_t offset, std::string_view bytes) override {
    files_.Count("pwrite", name_);
    static_cast<RewritableFile&>(*file_).WriteAt(offset, bytes);
  }
  // When the close is the operation to fail, the error is raised before the wrapped Close runs.
  void Close() override {
    files_.Count("close", name_);
    static_cast<RewritableFile&>(*file_).Close();
  }
};

class FaultyAppending : public AppendableFile {
 public:
  FaultyAppending(FaultyFileSystem& files, std::unique_ptr<AppendableFile> file, std::string name)
      : files_(files), file_(std::move(file)), name_(std::move(name)) {
    opened_ = file_->opened();
  }
  // Traced as "write", while the write at an offset in FaultyReading is traced as "pwrite"; a
  // harness can tell the two apart. A failed append writes nothing, not a part of the bytes.
  void Append(std::string_view bytes) override {
    files_.Count("write", name_);
    file_->Append(bytes);
  }
  // Passed on without a count, so it has no trace line and does not shift the numbers of the
  // operations after it.
  void StartWriteback() override { file_->StartWriteback(); }
  void Close() override {
    files_.Count("close", name_);
    file_->Close();
  }

 private:
  FaultyFileSystem& files_;
  std::unique_ptr<AppendableFile> file_;
  std::string name_;
};

// The comparison is exact and case-sensitive. A null name, as getenv gives for an unset variable,
// becomes the empty text and so ends at EIO like any unknown name.
int ErrnoNamed(const char* name) {
  const std::string text = name ? name : "";
  return text == "ENOSPC" ? ENOSPC : text == "EACCES" ? EACCES : text == "ENOENT" ? ENOENT : EIO;
}

}  // namespace

FaultyFileSystem::FaultyFileSystem(FileSystem& files, long fail_at, int error, std::FILE* trace)
    : files_(files), fail_at_(fail_at), error_(error), trace_(trace) {}

// The count goes up before the comparison, so the first operation is number 1 and a fail_at_ of 0
// matches none. With fail_at_ 3, the third call returns true and the fourth false again: one
// operation fails and the run goes on after it.
bool FaultyFileSystem::Fails(const char* op, std::string_view name) {
  const bool fail = ++count_ == fail_at_;
  if (trace_ != nullptr) {
    // A string_view need not end in a NUL, so the length is passed with %.*s.
    std::fprintf(trace_, "%ld %s%s %.*s\n", count_, fail ? "!" : "", op,
                 static_cast<int>(name.size()), name.data());
    // Flushed line by line, so that the trace is complete up to the last operation even if the
    // program is killed.
    std::fflush(trace_);
  }
  return fail;
}

void FaultyFileSystem::Count(const char* op, std::string_view name) {
  if (Fails(op, name)) RaiseExecutionError(ErrorNumberFor(error_));
}

std::string FaultyFileSystem::Resolve(std::string_view name) { return files_.Resolve(name); }

FileInfo FaultyFileSystem::Stat(std::string_view name) {
  if (Fails("stat", name)) return FileInfo();  // a search that fails finds nothing
  return files_.Stat(name);
}

std::vector<std::string> FaultyFileSystem::FindFiles(std::string_view pattern) {
  Count("opendir", pattern);
  return files_.FindFiles(pattern);
}

std::unique_ptr<ReadableFile> FaultyFileSystem::OpenForReading(std::string_view name) {
  Count("open", name);
  return std::make_unique<FaultyReading>(*this, files_.OpenForReading(name), std::string(name));
}

// Null means not found and is handed on as it is; wrapping it would dereference null in the
// wrapper's constructor.
std::unique_ptr<ReadableFile> FaultyFileSystem::OpenIfFound(std::string_view name) {
  Count("open", name);
  std::unique_ptr<ReadableFile> file = files_.OpenIfFound(name);
  if (!file) return nullptr;
  return std::make_unique<FaultyReading>(*this, std::move(file), std::string(name));
}

std::unique_ptr<ReadableFile> FaultyFileSystem::OpenPath(std::string_view path) {
  Count("open", path);
  return std::make_unique<FaultyReading>(*this, files_.OpenPath(path), std::string(path));
}

std::unique_ptr<AppendableFile> FaultyFileSystem::OpenForAppending(std::string_view name) {
  Count("open", name);
  return std::make_unique<FaultyAppending>(*this, files_.OpenForAppending(name), std::string(name));
}

std::unique_ptr<AppendableFile> FaultyFileSystem::CreateNew(std::string_view name) {
  Count("open", name);
  std::unique_ptr<AppendableFile> file = files_.CreateNew(name);
  if (!file) return nullptr;
  return std::make_unique<FaultyAppending>(*this, std::move(file), std::string(name));
}

std::unique_ptr<RewritableFile> FaultyFileSystem::OpenForRewriting(std::string_view name,
                                                                   bool create) {
  Count("open", name);
  std::unique_ptr<RewritableFile> file = files_.OpenForRewriting(name, create);
  if (!file) return nullptr;
  return std::make_unique<FaultyReading>(*this, std::move(file), std::string(name));
}

void FaultyFileSystem::CreateIfMissing(std::string_view name) {
  Count("create", name);
  files_.CreateIfMissing(name);
}

void FaultyFileSystem::Delete(std::string_view name) {
  Count("unlink", name);
  files_.Delete(name);
}

void FaultyFileSystem::Truncate(std::string_view name, int64_t length) {
  Count("truncate", name);
  files_.Truncate(name, length);
}

void FaultyFileSystem::Sync(std::string_view name) {
  Count("fsync", name);
  files_.Sync(name);
}

// A failed lock gives null, the same answer as when the wrapped system does not grant the lock, so
// the caller cannot tell the two apart.
std::unique_ptr<LockedFile> FaultyFileSystem::TryLock(std::string_view name) {
  if (Fails("lock", name)) return nullptr;
  std::unique_ptr<LockedFile> file = files_.TryLock(name);
  if (!file) return nullptr;
  return std::make_unique<FaultyLock>(*this, std::move(file), std::string(name));
}

// Null means no wrapping. With only a trace file named, fail_at is 0: operations are traced and
// none fails. The trace is opened for appending, so several runs can share one file, each starting
// its numbers at 1 again. If it cannot be opened, the run goes on without a trace.
std::unique_ptr<FileSystem> FaultInjectionFiles(FileSystem& real) {
  const char* at = std::getenv("TALVORIN_FAULT_AT");
  const char* trace_name = std::getenv("TALVORIN_FAULT_TRACE");
  if (at == nullptr && trace_name == nullptr) return nullptr;
  std::FILE* trace = trace_name != nullptr ? std::fopen(trace_name, "a") : nullptr;
  return std::make_unique<FaultyFileSystem>(real, at ? std::atol(at) : 0,
                                            ErrnoNamed(std::getenv("TALVORIN_FAULT_ERRNO")), trace);
}

}  // namespace talvorin
