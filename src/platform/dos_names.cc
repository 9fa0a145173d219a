// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/dos_names.h"

namespace talvorin {

namespace {

// Only the ASCII letters a-z change; every other byte passes through as it is, whatever the
// locale.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Fold(c);
  return folded;
}

bool NamesEqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last "*".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // A "*" in the pattern is kept out of this branch even when the name holds a "*" too, so it
    // acts as a wildcard.
    if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n])) &&
        pattern[p] != '*') {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // The last star takes one byte more and the match restarts behind it: "*AB" on "AAB" fails
      // at the second A, so mark goes from 0 to 1 and "AB" then fits.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string ResolveDosName(std::string_view name, DirectoryLookup& lookup) {
  std::string path;
  size_t i = 0;
  if (!name.empty() && IsSeparator(name[0])) {
    path = std::string(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict)
    i = 1;
  }
  // The bound includes name.size(), so a trailing separator leads to one last pass with an empty
  // part, which adds nothing.
  while (i <= name.size()) {
    size_t end = i;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string component(name.substr(i, end - i));
    // The lookup gets the path resolved so far, so for "sub\x" with only "SUB" on disk, the second
    // part is looked up in "SUB/".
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
