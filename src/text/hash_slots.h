// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The index of a table that keeps its entries in a vector of its own: open-addressed slots of
// entry numbers, each with its entry's hash, so that a probe looks at no entry of another hash
// and growing places the kept hashes afresh without a look at any entry.

#ifndef TALVORIN_TEXT_HASH_SLOTS_H_
#define TALVORIN_TEXT_HASH_SLOTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvorin {

class HashSlots {
 public:
  bool empty() const { return slots_.empty(); }

  // Makes room for one entry more than `entries`, keeping the slots half full at most so that a
  // probe ends soon; the first slots are `least` (a power of two).
  void MakeRoom(size_t entries, size_t least) {
    if ((entries + 1) * 2 <= slots_.size()) return;
    size_t size = std::max(least, slots_.size() * 2);
    while ((entries + 1) * 2 > size) size *= 2;
    std::vector<Slot> grown(size);
    slots_.swap(grown);
    for (const Slot& old : grown) {
      if (old.entry != 0) slots_[EmptyAfter(old.hash)] = old;
    }
  }

  // The slot at which a probe for `hash` stops: the first of that hash whose entry `matches`
  // (called with the entry's number), or the empty slot where such an entry would go. The slots
  // must not be empty.
  template <typename Matches>
  size_t Find(uint32_t hash, Matches matches) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const Slot& at = slots_[slot];
      if (at.entry == 0 || (at.hash == hash && matches(size_t{at.entry} - 1))) return slot;
    }
  }

  // Whether the slot holds an entry, and its number.
  bool Holds(size_t slot) const { return slots_[slot].entry != 0; }
  size_t EntryAt(size_t slot) const { return size_t{slots_[slot].entry} - 1; }
  // Puts entry number `entry`, of hash `hash`, in the empty slot `slot`.
  void Put(size_t slot, uint32_t hash, size_t entry) {
    slots_[slot] = {static_cast<uint32_t>(entry + 1), hash};
  }
  void Clear() { slots_ = std::vector<Slot>(); }

 private:
  struct Slot {
    uint32_t entry = 0;  // entry number + 1; 0 is an empty slot
    uint32_t hash = 0;
  };
  size_t EmptyAfter(uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t slot = hash & mask;
    while (slots_[slot].entry != 0) slot = (slot + 1) & mask;
    return slot;
  }

  std::vector<Slot> slots_;
};

}  // namespace talvorin

#endif  // TALVORIN_TEXT_HASH_SLOTS_H_
