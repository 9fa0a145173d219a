// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "text/dos_names.h"

#include <algorithm>

#include "text/text.h"

namespace talvorin {

// Matches, indexes and resolves file names with case folded. FoldedNameTable keeps the name bytes
// in one string, a record per name in a vector, and slots by folded hash; Probe leads from a hash
// to the records, and its visitor decides between exact and folded equality. ResolveDosName works
// from left to right, asking the DirectoryLookup about a part beneath the path resolved so far.
bool NamesEqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseByte(a[i]) != UpperCaseByte(b[i])) return false;
  }
  return true;
}

// On a mismatch the last star takes one byte more and matching resumes just after it. For "*.IN"
// against "A.B.IN" the first dot matches, B fails against I, and the retry with the star over
// "A.B" succeeds.
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last "*".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || UpperCaseByte(pattern[p]) == UpperCaseByte(name[n])) &&
        pattern[p] != '*') {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

uint32_t FoldedNameTable::FoldedHash(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(UpperCaseByte(c))) * 16777619u;
  return hash;
}

template <typename Visit>
void FoldedNameTable::Probe(uint32_t hash, Visit visit) const {
  if (slots_.empty()) return;
  slots_.Find(hash, [&](size_t number) {
    const Entry& entry = entries_[number];
    return !entry.removed && visit(entry);
  });
}

void FoldedNameTable::Add(std::string_view name, bool flag) {
  if (Has(name)) return;
  // Removed entries keep their slots, so that a probe passes over them.
  slots_.MakeRoom(entries_.size(), 64);
  const uint32_t hash = FoldedHash(name);
  // The matcher refuses every entry, so Find runs on to an empty slot; the entry's number is the
  // vector's size before the push.
  slots_.Put(slots_.Find(hash, [](size_t) { return false; }), hash, entries_.size());
  // The offset is the store's size before the name is appended, so the append must come after.
  entries_.push_back(
      {static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size()), flag, false});
  names_.append(name);
}

void FoldedNameTable::Remove(std::string_view name) {
  Probe(FoldedHash(name), [&](const Entry& entry) {
    if (NameOf(entry) != name) return false;
    const_cast<Entry&>(entry).removed = true;
    return true;
  });
}

bool FoldedNameTable::Has(std::string_view name) const {
  bool found = false;
  Probe(FoldedHash(name), [&](const Entry& entry) { return found = NameOf(entry) == name; });
  return found;
}

std::string_view FoldedNameTable::FirstFolded(std::string_view name) const {
  std::string_view first;
  Probe(FoldedHash(name), [&](const Entry& entry) {
    const std::string_view held = NameOf(entry);
    if (NamesEqualFolded(held, name) && (first.empty() || held < first)) first = held;
    // False keeps the probe going through the other entries of this hash, as a later one may sort
    // lower: A.TXT wins over a.txt.
    return false;
  });
  return first;
}

void FoldedNameTable::ForEach(const std::function<void(std::string_view, bool)>& visit) const {
  for (const Entry& entry : entries_) {
    if (!entry.removed) visit(NameOf(entry), entry.flag);
  }
}

std::string ResolveDosName(std::string_view name, DirectoryLookup& lookup) {
  std::string path;
  size_t i = 0;
  if (!name.empty() && IsSeparator(name[0])) {
    path = std::string(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict)
    i = 1;
  }
  // The bound takes in name.size(), so an empty name or a trailing separator gives one last empty
  // part, which adds nothing.
  while (i <= name.size()) {
    size_t end = i;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string component(name.substr(i, end - i));
    if (!component.empty() && component != "." && component != ".." &&
        !lookup.HasEntry(path, component)) {
      const std::string folded = lookup.FoldedEntry(path, component);
      path += folded.empty() ? component : folded;
    } else {
      path += component;
    }
    if (end < name.size()) path += '/';
    i = end + 1;
  }
  return path;
}

}  // namespace talvorin
