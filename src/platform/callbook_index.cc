// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/callbook_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/posix_io.h"

namespace talvorin {

namespace {

// The key of the version an index was made for. No call has it: calls are stored upper-cased,
// and a call looked up ends at its first 00h.
constexpr std::string_view kVersionKey("\0version", 8);

// What an index records of the callbook file it was made from. The number after "index" tells
// the form of its entries: an index of another form is not believed, and is built again.
std::string VersionText(const FileVersion& version) {
  return "talvorin callbook index 2 " + std::to_string(version.device) + " " +
         std::to_string(version.inode) + " " + std::to_string(version.size) + " " +
         std::to_string(version.modified_ns) + " " + std::to_string(version.changed_ns);
}

// The cdb layout: a header of 256 table places, then the entries (key length, data length, key,
// data), then the 256 tables of (hash, entry position) slots, twice as many slots as entries.
constexpr size_t kHeaderBytes = 256 * 8;
constexpr size_t kBufferBytes = 1 << 16;

void PutNumber(std::string* out, uint32_t number) {
  const char bytes[4] = {static_cast<char>(number), static_cast<char>(number >> 8),
                         static_cast<char>(number >> 16), static_cast<char>(number >> 24)};
  out->append(bytes, 4);
}

uint32_t NumberAt(const char* at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(at);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The parts of an entry's data, which is a byte 0 and the stored name, or, for an entry decided
// by identifier, a byte 1, the identifier's length (4 bytes) and digits, and the stored name;
// false when it is not of that form.
bool SplitEntryData(std::string_view data, std::string_view* name, std::string_view* id,
                    bool* by_identifier) {
  if (data.empty() || static_cast<unsigned char>(data[0]) > 1) return false;
  *by_identifier = data[0] == '\1';
  data.remove_prefix(1);
  *id = std::string_view();
  if (*by_identifier) {
    if (data.size() < 4 || data.size() - 4 < NumberAt(data.data())) return false;
    *id = data.substr(4, NumberAt(data.data()));
    data.remove_prefix(4 + id->size());
  }
  *name = data;
  return true;
}

// True when identifier digits `a` stand for a higher number than `b`: the longer is higher,
// and of two as long the later in text order.
bool IsHigherIdentifier(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

std::string CacheHome() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache";
  return std::string();
}

}  // namespace

CallbookCache ChooseCallbookCache(const std::string& system) {
  CallbookCache cache;
  if (const char* cache_dir = std::getenv("TALVORIN_CACHE_DIR")) {
    cache.directory = cache_dir;
    return cache;
  }
  if (access(system.c_str(), W_OK | X_OK) == 0) {
    cache.directory = system;
    return cache;
  }
  cache.why_not = system + (errno == ENOENT ? " is missing" : " cannot be written");
  const std::string home = CacheHome();
  if (home.empty()) return cache;
  cache.directory = home + "/talvorin";
  cache.users_own = true;
  return cache;
}

CallbookIndex::CallbookIndex(std::string cache_dir, bool writable, bool make_directory)
    : cache_dir_(std::move(cache_dir)), writable_(writable), make_directory_(make_directory) {}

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
  std::string_view stored, id;
  bool by_identifier;
  if (!SplitEntryData(std::string_view(static_cast<const char*>(data), cdb_datalen(&db_)), &stored,
                      &id, &by_identifier)) {
    return false;
  }
  name->assign(stored);
  return true;
}

bool CallbookIndex::BeginWrite() {
  if (!writable_ || write_fd_ >= 0 || cache_dir_.empty()) return false;
  if (make_directory_ && access(cache_dir_.c_str(), F_OK) != 0) {
    const size_t slash = cache_dir_.find_last_of('/');
    if (slash != std::string::npos && slash > 0) mkdir(cache_dir_.substr(0, slash).c_str(), 0700);
    mkdir(cache_dir_.c_str(), 0700);
  }
  std::string pattern = cache_dir_ + "/.callbook-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  write_fd_ = fd;
  write_path_ = pattern;
  write_failed_ = fchmod(fd, 0644) != 0;
  buffer_.assign(kHeaderBytes, '\0');  // the header, written last over these bytes
  buffer_.reserve(kBufferBytes);
  written_ = kHeaderBytes;
  if (write_failed_) AbandonWrite();
  return write_fd_ >= 0;
}

bool CallbookIndex::WriteOut(const void* bytes, size_t size) {
  return WriteAll(write_fd_, std::string_view(static_cast<const char*>(bytes), size));
}

bool CallbookIndex::Flush() {
  write_failed_ = write_failed_ || !WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
  return !write_failed_;
}

bool CallbookIndex::Put(std::string_view key, std::initializer_list<std::string_view> data) {
  if (write_fd_ < 0 || write_failed_) return false;
  size_t data_size = 0;
  for (std::string_view piece : data) data_size += piece.size();
  const uint64_t size = 8 + key.size() + data_size;
  // Every position and length of a cdb is 32 bits, the tables' too.
  if (written_ + size + 16 * (entries_ + 1) > UINT32_MAX) {
    write_failed_ = true;
    return false;
  }
  const uint32_t hash = cdb_hash(key.data(), static_cast<unsigned>(key.size()));
  auto& table = tables_[hash & 255];
  uint32_t& count = counts_[hash & 255];
  if (count % kChunk == 0) table.push_back(std::make_unique<Chunk>());
  (*table.back())[count % kChunk] = {hash, static_cast<uint32_t>(written_)};
  ++count;
  ++entries_;
  if (buffer_.size() + size > kBufferBytes && !Flush()) return false;
  PutNumber(&buffer_, static_cast<uint32_t>(key.size()));
  PutNumber(&buffer_, static_cast<uint32_t>(data_size));
  buffer_.append(key);
  for (std::string_view piece : data) buffer_.append(piece);
  written_ += size;
  return true;
}

bool CallbookIndex::Add(std::string_view call, std::string_view name, std::string_view id,
                        bool by_identifier) {
  if (!by_identifier) return Put(call, {std::string_view("\0", 1), name});
  std::string id_length("\1");
  PutNumber(&id_length, static_cast<uint32_t>(id.size()));
  return Put(call, {id_length, id, name});
}

bool CallbookIndex::ReadEntry(uint32_t position, std::string* key, std::string* data) {
  char lengths[8];
  if (pread(write_fd_, lengths, 8, position) != 8) return false;
  const uint32_t key_size = NumberAt(lengths), data_size = NumberAt(lengths + 4);
  std::string bytes(key_size + data_size, '\0');
  if (pread(write_fd_, bytes.data(), bytes.size(), position + 8) !=
      static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  key->assign(bytes, 0, key_size);
  data->assign(bytes, key_size, data_size);
  return true;
}

bool CallbookIndex::Place(std::vector<Slot>* table, const Slot& slot) {
  // In the first free slot from the one its hash names, as cdb readers probe; an entry of the
  // same call met on the way, written before this one, is that call's.
  size_t at = (slot.hash >> 8) % table->size();
  for (; (*table)[at].position != 0; at = (at + 1) % table->size()) {
    Slot& held = (*table)[at];
    if (held.hash != slot.hash) continue;
    std::string held_key, held_data, key, data;
    if (!ReadEntry(held.position, &held_key, &held_data) ||
        !ReadEntry(slot.position, &key, &data)) {
      return false;
    }
    if (key != held_key) continue;  // another call of the same hash
    std::string_view name, held_id, id;
    bool by_identifier;
    SplitEntryData(held_data, &name, &held_id, &by_identifier);
    if (SplitEntryData(data, &name, &id, &by_identifier) && by_identifier &&
        IsHigherIdentifier(id, held_id)) {
      held.position = slot.position;
    }
    return true;
  }
  (*table)[at] = slot;
  return true;
}

bool CallbookIndex::FinishWrite(const FileVersion& version) {
  if (write_fd_ < 0) return false;
  Put(kVersionKey, {VersionText(version)});
  if (!Flush()) {
    AbandonWrite();
    return false;
  }
  std::string header;
  header.reserve(kHeaderBytes);
  std::vector<Slot> table;
  for (size_t t = 0; t < 256 && !write_failed_; ++t) {
    // Twice as many slots as entries, those of a call written again among them.
    table.assign(size_t{counts_[t]} * 2, Slot());
    for (uint32_t n = 0; n < counts_[t] && !write_failed_; ++n) {
      write_failed_ = !Place(&table, (*tables_[t][n / kChunk])[n % kChunk]);
    }
    tables_[t].clear();
    PutNumber(&header, static_cast<uint32_t>(written_));
    PutNumber(&header, static_cast<uint32_t>(table.size()));
    if (!Flush()) break;
    if constexpr (std::endian::native == std::endian::little) {
      // A slot in memory is the slot on disk: two 32-bit numbers, least significant byte first.
      write_failed_ = !WriteOut(table.data(), table.size() * sizeof(Slot));
    } else {
      for (const Slot& slot : table) {
        if (buffer_.size() + 8 > kBufferBytes && !Flush()) break;
        PutNumber(&buffer_, slot.hash);
        PutNumber(&buffer_, slot.position);
      }
    }
    written_ += table.size() * 8;
  }
  counts_.fill(0);
  entries_ = 0;
  // Flushed before the rename: after a crash the name holds the whole index or the one before.
  if (write_failed_ || !Flush() ||
      pwrite(write_fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
      fsync(write_fd_) != 0 || rename(write_path_.c_str(), PathFor(version).c_str()) != 0) {
    AbandonWrite();
    return false;
  }
  const int fd = write_fd_;
  write_fd_ = -1;
  write_path_.clear();
  close(fd);
  built_ = Open(version);
  return built_;
}

void CallbookIndex::AbandonWrite() {
  for (auto& table : tables_) table.clear();
  counts_.fill(0);
  entries_ = 0;
  buffer_ = std::string();
  if (write_fd_ < 0) return;
  close(write_fd_);
  unlink(write_path_.c_str());
  write_fd_ = -1;
  write_path_.clear();
  write_failed_ = false;
}

}  // namespace talvorin
