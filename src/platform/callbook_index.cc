// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/callbook_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace talvorin {

namespace {

// The key of the version an index was made for. No call has it: calls are stored upper-cased,
// and a call looked up ends at its first 00h.
constexpr std::string_view kVersionKey("\0version", 8);

// What an index records of the callbook file it was made from.
std::string VersionText(const FileVersion& version) {
  return "talvorin callbook index 1 " + std::to_string(version.device) + " " +
         std::to_string(version.inode) + " " + std::to_string(version.size) + " " +
         std::to_string(version.modified_ns) + " " + std::to_string(version.changed_ns);
}

}  // namespace

std::string CallbookCacheDirectory() {
  const char* cache_dir = std::getenv("TALVORIN_CACHE_DIR");
  return cache_dir != nullptr ? std::string(cache_dir) : std::string(kDefaultCacheDir);
}

CallbookIndex::CallbookIndex(std::string cache_dir, bool writable)
    : cache_dir_(std::move(cache_dir)), writable_(writable) {}

CallbookIndex::~CallbookIndex() {
  AbandonWrite();
  if (fd_ >= 0) {
    cdb_free(&db_);
    close(fd_);
  }
}

std::string CallbookIndex::PathFor(const FileVersion& version) const {
  return cache_dir_ + "/callbook-" + std::to_string(version.device) + "-" +
         std::to_string(version.inode) + ".cdb";
}

bool CallbookIndex::Open(const FileVersion& version) {
  if (fd_ >= 0 || cache_dir_.empty()) return false;
  int fd;
  do {
    fd = open(PathFor(version).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  // An index another user could have planted is not believed.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
      cdb_init(&db_, fd) != 0) {
    close(fd);
    return false;
  }
  const std::string expected = VersionText(version);
  if (cdb_find(&db_, kVersionKey.data(), kVersionKey.size()) <= 0 ||
      cdb_datalen(&db_) != expected.size() ||
      std::string_view(static_cast<const char*>(cdb_getdata(&db_)), cdb_datalen(&db_)) !=
          expected) {
    cdb_free(&db_);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool CallbookIndex::Find(std::string_view call, std::string* name) {
  if (fd_ < 0 || call.empty() || call.find('\0') != std::string_view::npos) return false;
  if (cdb_find(&db_, call.data(), static_cast<unsigned>(call.size())) <= 0) return false;
  const void* data = cdb_getdata(&db_);
  if (data == nullptr) return false;
  name->assign(static_cast<const char*>(data), cdb_datalen(&db_));
  return true;
}

bool CallbookIndex::BeginWrite() {
  if (!writable_ || write_fd_ >= 0 || cache_dir_.empty()) return false;
  std::string pattern = cache_dir_ + "/.callbook-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  write_fd_ = fd;
  write_path_ = pattern;
  started_ = fchmod(fd, 0644) == 0 && cdb_make_start(&make_, fd) == 0;
  if (!started_) AbandonWrite();
  return started_;
}

bool CallbookIndex::Add(std::string_view call, std::string_view name) {
  if (!started_ || write_failed_) return false;
  write_failed_ = cdb_make_add(&make_, call.data(), static_cast<unsigned>(call.size()), name.data(),
                               static_cast<unsigned>(name.size())) != 0;
  return !write_failed_;
}

bool CallbookIndex::FinishWrite(const FileVersion& version) {
  if (write_fd_ < 0) return false;
  const std::string text = VersionText(version);
  Add(kVersionKey, text);
  // Flushed before the rename: after a crash the name holds the whole index or the one before.
  started_ = false;  // finishing frees what the writing held, whatever it gives
  if (cdb_make_finish(&make_) != 0 || write_failed_ || fsync(write_fd_) != 0 ||
      rename(write_path_.c_str(), PathFor(version).c_str()) != 0) {
    AbandonWrite();
    return false;
  }
  const int fd = write_fd_;
  write_fd_ = -1;
  write_path_.clear();
  close(fd);
  return Open(version);
}

void CallbookIndex::AbandonWrite() {
  if (write_fd_ < 0) return;
  if (started_) cdb_make_finish(&make_);  // frees what the writing held
  started_ = false;
  close(write_fd_);
  unlink(write_path_.c_str());
  write_fd_ = -1;
  write_path_.clear();
  write_failed_ = false;
}

}  // namespace talvorin
