// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A table from byte strings to values for the report's tallies, looked up once or more per log
// entry: open-addressed, a key hashed and compared where it stands (a view into the log's
// line), copied once when it is new into blocks that grow only with the distinct keys. Every
// item has an id, its place in the order the keys came, which stays as the table grows.

#ifndef TALVORIN_REPORT_TEXT_TABLE_H_
#define TALVORIN_REPORT_TEXT_TABLE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace talvorin {

// A hash of the bytes, eight at a time: log keys are short (calls, addresses, record numbers).
// The last word is the last eight bytes, read again in part, so that no byte is read alone.
inline uint64_t HashBytes(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  const char* at = text.data();
  const size_t size = text.size();
  uint64_t hash = (size + 1) * kMultiplier;
  uint64_t word = 0;
  if (size >= 8) {
    for (size_t left = size; left > 8; left -= 8, at += 8) {
      std::memcpy(&word, at, 8);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    std::memcpy(&word, text.data() + size - 8, 8);
  } else if (size >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + size - 4, 4);
    word = uint64_t{high} << 32 | low;
  } else if (size > 0) {
    word = static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[size / 2]) << 8 |
           static_cast<unsigned char>(at[size - 1]) << 16;
  }
  hash = (hash ^ word) * kMultiplier;
  // The finaliser of MurmurHash3: every bit of the words reaches the bits the table uses.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return hash;
}

// Whether the two are the same bytes, compared eight at a time in place (the last eight read
// again in part), as the short keys of the log are compared many times an entry.
inline bool SameBytes(std::string_view a, std::string_view b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (size >= 8) {
    uint64_t u;
    uint64_t v;
    for (size_t at = 0; at + 8 < size; at += 8) {
      std::memcpy(&u, x + at, 8);
      std::memcpy(&v, y + at, 8);
      if (u != v) return false;
    }
    std::memcpy(&u, x + size - 8, 8);
    std::memcpy(&v, y + size - 8, 8);
    return u == v;
  }
  if (size >= 4) {
    uint32_t u[2];
    uint32_t v[2];
    std::memcpy(&u[0], x, 4);
    std::memcpy(&u[1], x + size - 4, 4);
    std::memcpy(&v[0], y, 4);
    std::memcpy(&v[1], y + size - 4, 4);
    return u[0] == v[0] && u[1] == v[1];
  }
  for (size_t at = 0; at < size; ++at) {
    if (x[at] != y[at]) return false;
  }
  return true;
}

template <typename Value>
class TextTable {
 public:
  struct Item {
    std::string_view key;
    Value value;
  };

  TextTable() = default;
  // A table moved from is empty: its blocks, which its keys point into, go with its items.
  TextTable(TextTable&& other) noexcept { *this = std::move(other); }
  TextTable& operator=(TextTable&& other) noexcept {
    items_ = std::exchange(other.items_, {});
    slots_ = std::exchange(other.slots_, {});
    blocks_ = std::exchange(other.blocks_, {});
    block_next_ = std::exchange(other.block_next_, nullptr);
    block_left_ = std::exchange(other.block_left_, 0);
    return *this;
  }
  TextTable(const TextTable&) = delete;
  TextTable& operator=(const TextTable&) = delete;

  // The id of `key`, or -1 when it is not there.
  int64_t Find(std::string_view key) const {
    if (slots_.empty()) return -1;
    const uint64_t hash = HashBytes(key);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint64_t slot = slots_[at];
      if (slot == 0) return -1;
      const auto id = static_cast<uint32_t>(slot) - 1;
      if ((slot >> 32) == (hash >> 32) && SameBytes(items_[id].key, key)) return id;
    }
  }

  // The id of `key`, added with a Value{} when it was not there (then *added is set).
  uint32_t Insert(std::string_view key, bool* added = nullptr) {
    if (4 * (items_.size() + 1) > slots_.size()) Grow();
    const uint64_t hash = HashBytes(key);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint64_t slot = slots_[at];
      if (slot == 0) {
        const auto id = static_cast<uint32_t>(items_.size());
        items_.push_back({Keep(key), Value{}});
        slots_[at] = (hash >> 32 << 32) | (uint64_t{id} + 1);
        if (added != nullptr) *added = true;
        return id;
      }
      const auto id = static_cast<uint32_t>(slot) - 1;
      if ((slot >> 32) == (hash >> 32) && SameBytes(items_[id].key, key)) return id;
    }
  }

  Value& operator[](std::string_view key) { return items_[Insert(key)].value; }
  size_t count(std::string_view key) const { return Find(key) >= 0 ? 1 : 0; }

  Item& item(uint32_t id) { return items_[id]; }
  const Item& item(uint32_t id) const { return items_[id]; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // The items in the order their keys came.
  typename std::vector<Item>::iterator begin() { return items_.begin(); }
  typename std::vector<Item>::iterator end() { return items_.end(); }
  typename std::vector<Item>::const_iterator begin() const { return items_.begin(); }
  typename std::vector<Item>::const_iterator end() const { return items_.end(); }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;

  void Grow() {
    slots_.assign(std::max<size_t>(64, 2 * slots_.size()), 0);
    const size_t mask = slots_.size() - 1;
    for (uint32_t id = 0; id < items_.size(); ++id) {
      const uint64_t hash = HashBytes(items_[id].key);
      size_t at = hash & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = (hash >> 32 << 32) | (uint64_t{id} + 1);
    }
  }

  // A copy of the key that stays where it is for the life of the table.
  std::string_view Keep(std::string_view key) {
    if (key.size() > block_left_) {
      const size_t size = std::max(kBlockSize, key.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      block_next_ = blocks_.back().get();
      block_left_ = size;
    }
    if (!key.empty()) std::memcpy(block_next_, key.data(), key.size());
    const std::string_view kept(block_next_, key.size());
    block_next_ += key.size();
    block_left_ -= key.size();
    return kept;
  }

  std::vector<Item> items_;
  std::vector<uint64_t> slots_;  // the upper half of the key's hash, and its id + 1; 0: empty
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;
  size_t block_left_ = 0;
};

}  // namespace talvorin

#endif  // TALVORIN_REPORT_TEXT_TABLE_H_
