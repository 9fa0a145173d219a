// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// DOS names on a file system that tells case apart: the folding of names, the wildcard match of
// the directory search, and the resolution of a name one part at a time. Pure functions, used
// by the Linux file system and the tests' fake alike.

#ifndef TALVORIN_PLATFORM_DOS_NAMES_H_
#define TALVORIN_PLATFORM_DOS_NAMES_H_

#include <string>
#include <string_view>

namespace talvorin {

// A name with a-z folded to A-Z: two names are equal folded when their folded names are equal.
std::string FoldedName(std::string_view name);

// True when two names are equal once A-Z and a-z are folded.
bool NamesEqualFolded(std::string_view a, std::string_view b);

// True when `name` matches a DOS wildcard pattern ("*" any run, "?" any one byte), case folded.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// True for the two separators of DOS names, "\" and "/".
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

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

#endif  // TALVORIN_PLATFORM_DOS_NAMES_H_
