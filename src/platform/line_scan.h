// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The search for the next line that begins with a given prefix, through bytes already read:
// most of a database file is lines passed over on the way to a heading, so this search is the
// inner loop of every catalogue and search. It runs on the widest blocks the processor has.

#ifndef TALVORIN_PLATFORM_LINE_SCAN_H_
#define TALVORIN_PLATFORM_LINE_SCAN_H_

#include <string_view>

namespace talvorin {

// The first line feed in [from, to) that the whole of `prefix` (not empty) follows within the
// range, or null. Reads no byte outside the range.
const char* FindLineBeginning(const char* from, const char* to, std::string_view prefix);

// The same search one byte at a time, and on 16- and 32-byte blocks: each width gives the
// same answer, which the tests hold them to. The block searches exist only where the compiler
// targets x86-64; the 32-byte one may be called only when HasAvx2Scan().
const char* FindLineBeginningPlain(const char* from, const char* to, std::string_view prefix);
#if defined(__x86_64__)
const char* FindLineBeginningSse2(const char* from, const char* to, std::string_view prefix);
const char* FindLineBeginningAvx2(const char* from, const char* to, std::string_view prefix);
bool HasAvx2Scan();
#endif

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_LINE_SCAN_H_
