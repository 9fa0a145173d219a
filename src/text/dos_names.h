// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// DOS names on a file system that tells case apart: the folding of names, the wildcard match of
// the directory search, and the resolution of a name one part at a time. Pure functions, used
// by the Linux file system and the tests' fake alike.

#ifndef TALVORIN_TEXT_DOS_NAMES_H_
#define TALVORIN_TEXT_DOS_NAMES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/hash_slots.h"

namespace talvorin {

// True when two names are equal once A-Z and a-z are folded.
bool NamesEqualFolded(std::string_view a, std::string_view b);

// True when `name` matches a DOS wildcard pattern ("*" any run, "?" any one byte), case folded.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// True for the two separators of DOS names, "\" and "/".
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The names of one directory, found by their exact name or folded, for a directory of a hundred
// thousand names: the names packed in one store, one open-addressing index by folded hash, so
// that filling it takes no allocation per name and finding one takes no sort.
class FoldedNameTable {
 public:
  // Adds a name with a flag of the caller's (a known ordinary file); a name there already stays.
  void Add(std::string_view name, bool flag);
  // Takes a name out; nothing when it is not there.
  void Remove(std::string_view name);
  // True when the table holds exactly `name`.
  bool Has(std::string_view name) const;
  // The name held that equals `name` folded, the first in byte order; empty when none does.
  std::string_view FirstFolded(std::string_view name) const;
  // Calls `visit` with each name held and its flag, in no order.
  void ForEach(const std::function<void(std::string_view, bool)>& visit) const;

 private:
  struct Entry {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool flag = false;
    bool removed = false;
  };
  static uint32_t FoldedHash(std::string_view name);
  std::string_view NameOf(const Entry& entry) const {
    return std::string_view(names_).substr(entry.offset, entry.size);
  }
  // Calls `visit` with each entry held whose folded hash is `hash`, until it returns true.
  template <typename Visit>
  void Probe(uint32_t hash, Visit visit) const;

  std::string names_;
  std::vector<Entry> entries_;
  HashSlots slots_;  // by the entries' folded hashes
};

// How a resolution sees the directories it passes: `dir` is the path so far ("" for the server
// directory, else ending in "/").
class DirectoryLookup {
 public:
  virtual ~DirectoryLookup() = default;
  // True when `dir` holds an entry of exactly that name.
  virtual bool HasEntry(const std::string& dir, const std::string& name) = 0;
  // The entry of `dir` whose name equals `name` folded, first in byte order; empty when none.
  virtual std::string FoldedEntry(const std::string& dir, const std::string& name) = 0;
};

// The path of a DOS name, resolved one part at a time ("\" and "/" both separate; the path uses
// "/"): an entry of exactly that name, else the first in byte order that equals it folded, else
// the part as built. "." and ".." and empty parts are kept as they stand; a leading separator
// makes the path absolute.
std::string ResolveDosName(std::string_view name, DirectoryLookup& lookup);

}  // namespace talvorin

#endif  // TALVORIN_TEXT_DOS_NAMES_H_
