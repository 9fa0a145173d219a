// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The search for the next line that begins with a given prefix, through bytes already read:
// most of a database file is lines passed over on the way to a heading, so this search is the
// inner loop of every catalogue and search. It runs on the widest blocks the processor has,
// and looks for the end-of-file mark (1Ah) in the same pass, so that the bytes passed over are
// read once.

#ifndef TALVORIN_TEXT_LINE_SCAN_H_
#define TALVORIN_TEXT_LINE_SCAN_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace talvorin {

// The end-of-file mark of a DOS text file: nothing after it belongs to the file.
inline constexpr char kEndOfFileMark = '\x1a';

// True when the bytes at `at` begin with `prefix`, which the caller knows they are long enough
// to hold. Compared eight bytes at a time in line, as a call of memcmp for a few bytes costs more
// than the comparison: the search calls it for every line that begins with the prefix's first
// byte.
inline bool BeginsWith(const char* at, std::string_view prefix) {
  size_t i = 0;
  for (; i + 8 <= prefix.size(); i += 8) {
    uint64_t here, want;
    std::memcpy(&here, at + i, 8);
    std::memcpy(&want, prefix.data() + i, 8);
    if (here != want) return false;
  }
  for (; i < prefix.size(); ++i) {
    if (at[i] != prefix[i]) return false;
  }
  return true;
}

// The first line feed in [from, to) that the whole of `prefix` (not empty, without a line feed
// or an end-of-file mark) follows within the range, or the first end-of-file mark in the range
// when it comes before any such line feed; null when the range holds neither. Reads no byte
// outside the range.
const char* FindLineBeginningOrMark(const char* from, const char* to, std::string_view prefix);

// The first line feed or end-of-file mark in [from, to), or null.
const char* FindLineEndOrMark(const char* from, const char* to);

// The first line feed in [from, to), where `from` begins a line, that has no CR before it, or
// null; `line_feeds` gets the number of those before it (all of them, at null). For a copy that
// ends lines with CR LF: the lines before that one go out as they stand.
const char* FirstLoneLineFeed(const char* from, const char* to, size_t* line_feeds);
const char* FirstLoneLineFeedPlain(const char* from, const char* to, size_t* line_feeds);

// The first place in [from, to) where the whole of `key` (not empty) stands, or the first
// end-of-file mark in the range when it comes before; null when the range holds neither. For a
// search that looks for what a line holds before it looks at the line's beginning.
const char* FindKeyOrMark(const char* from, const char* to, std::string_view key);
const char* FindKeyOrMarkPlain(const char* from, const char* to, std::string_view key);

// The same search one byte at a time, and on 16- and 32-byte blocks: each width gives the
// same answer, which the tests hold them to. The block searches exist only where the compiler
// targets x86-64; the 32-byte ones may be called only when HasAvx2Scan(), the popcount one
// only when HasPopcount().
const char* FindLineBeginningOrMarkPlain(const char* from, const char* to, std::string_view prefix);
const char* FindLineEndOrMarkPlain(const char* from, const char* to);
#if defined(__x86_64__)
const char* FindLineBeginningOrMarkSse2(const char* from, const char* to, std::string_view prefix);
const char* FindLineBeginningOrMarkAvx2(const char* from, const char* to, std::string_view prefix);
const char* FindLineEndOrMarkSse2(const char* from, const char* to);
const char* FirstLoneLineFeedSse2(const char* from, const char* to, size_t* line_feeds);
const char* FirstLoneLineFeedPopcnt(const char* from, const char* to, size_t* line_feeds);
const char* FindKeyOrMarkAvx2(const char* from, const char* to, std::string_view key);
bool HasAvx2Scan();
bool HasPopcount();
#endif

}  // namespace talvorin

#endif  // TALVORIN_TEXT_LINE_SCAN_H_
