// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "text/line_scan.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace talvorin {

namespace {

const char* FindByte(const char* from, const char* to, char byte) {
  if (from == to) return nullptr;  // an empty range may begin at null
  return static_cast<const char*>(std::memchr(from, byte, static_cast<size_t>(to - from)));
}

// The candidates of a 64-byte stretch as one bit per byte (an end-of-file mark, or a line feed
// that the prefix's first byte follows): a mark is the answer, a line feed is compared with
// the whole prefix. A line feed too near `to` to hold the prefix leaves only a mark after it
// to be found, in the few bytes left. `to` itself when the stretch holds no answer.
const char* FirstOfCandidates(const char* block, uint64_t mask, const char* to,
                              std::string_view prefix) {
  for (; mask != 0; mask &= mask - 1) {
    const char* candidate = block + __builtin_ctzll(mask);
    if (*candidate == kEndOfFileMark) return candidate;
    if (static_cast<size_t>(to - candidate) <= prefix.size()) {
      return FindByte(candidate, to, kEndOfFileMark);
    }
    if (BeginsWith(candidate + 1, prefix)) return candidate;
  }
  return to;
}

}  // namespace

const char* FindLineBeginningOrMarkPlain(const char* from, const char* to,
                                         std::string_view prefix) {
  // Only a line that begins before the mark, and holds the whole prefix before it, counts.
  const char* mark = FindByte(from, to, kEndOfFileMark);
  const char* end = mark != nullptr ? mark : to;
  for (const char* p = from; p < end; ++p) {
    p = FindByte(p, end, '\n');
    if (p == nullptr || static_cast<size_t>(end - p) <= prefix.size()) break;
    if (BeginsWith(p + 1, prefix)) return p;
  }
  return mark;
}

const char* FindLineEndOrMarkPlain(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p) {
    if (*p == '\n' || *p == kEndOfFileMark) return p;
  }
  return nullptr;
}

const char* FirstLoneLineFeedPlain(const char* from, const char* to, size_t* line_feeds) {
  *line_feeds = 0;
  for (const char* p = from; p < to; ++p) {
    if (*p != '\n') continue;
    if (p == from || p[-1] != '\r') return p;
    ++*line_feeds;
  }
  return nullptr;
}

const char* FindKeyOrMarkPlain(const char* from, const char* to, std::string_view key) {
  for (const char* p = from; p < to; ++p) {
    if (*p == kEndOfFileMark) return p;
    if (static_cast<size_t>(to - p) >= key.size() && std::memcmp(p, key.data(), key.size()) == 0)
      return p;
  }
  return nullptr;
}

#if defined(__x86_64__)

// Every x86-64 processor has SSE2: sixteen bytes at a time, four blocks per step.
const char* FindLineBeginningOrMarkSse2(const char* from, const char* to, std::string_view prefix) {
  const char* p = from;
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i mark = _mm_set1_epi8(kEndOfFileMark);
  const __m128i first = _mm_set1_epi8(prefix.front());
  auto candidates = [&](const char* block) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1));
    return _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(here, line_feed), _mm_cmpeq_epi8(next, first)),
                        _mm_cmpeq_epi8(here, mark));
  };
  for (; to - p >= 65; p += 64) {  // the loads reach p + 64
    __m128i a = candidates(p), b = candidates(p + 16), c = candidates(p + 32),
            d = candidates(p + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
    uint64_t mask = static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(a))) |
                    static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(b))) << 16 |
                    static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(c))) << 32 |
                    static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(d))) << 48;
    const char* found = FirstOfCandidates(p, mask, to, prefix);
    if (found != to) return found;
  }
  return FindLineBeginningOrMarkPlain(p, to, prefix);
}

// Thirty-two bytes at a time, two blocks per step, on processors that have AVX2. Compiled for
// AVX2 on its own, so the program still runs on those that lack it; written out without
// helpers, as a lambda would not be compiled for AVX2 with it.
__attribute__((target("avx2"))) const char* FindLineBeginningOrMarkAvx2(const char* from,
                                                                        const char* to,
                                                                        std::string_view prefix) {
  const char* p = from;
  const __m256i line_feed = _mm256_set1_epi8('\n');
  const __m256i mark = _mm256_set1_epi8(kEndOfFileMark);
  const __m256i first = _mm256_set1_epi8(prefix.front());
  for (; to - p >= 65; p += 64) {  // the loads reach p + 64
    const __m256i* here = reinterpret_cast<const __m256i*>(p);
    const __m256i* next = reinterpret_cast<const __m256i*>(p + 1);
    const __m256i here_a = _mm256_loadu_si256(here);
    const __m256i here_b = _mm256_loadu_si256(here + 1);
    __m256i a =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(here_a, line_feed),
                                         _mm256_cmpeq_epi8(_mm256_loadu_si256(next), first)),
                        _mm256_cmpeq_epi8(here_a, mark));
    __m256i b =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(here_b, line_feed),
                                         _mm256_cmpeq_epi8(_mm256_loadu_si256(next + 1), first)),
                        _mm256_cmpeq_epi8(here_b, mark));
    __m256i any = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t mask = static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(a))) |
                    static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
    const char* found = FirstOfCandidates(p, mask, to, prefix);
    if (found != to) return found;
  }
  return FindLineBeginningOrMarkPlain(p, to, prefix);
}

const char* FindLineEndOrMarkSse2(const char* from, const char* to) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i mark = _mm_set1_epi8(kEndOfFileMark);
  const char* p = from;
  for (; to - p >= 16; p += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(here, line_feed), _mm_cmpeq_epi8(here, mark)));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
  return FindLineEndOrMarkPlain(p, to);
}

namespace {

// The body of the SSE2 search, for the two builds of it below: the count of line feeds in a
// block is a popcount, one instruction where the processor has it and a library call where
// it does not.
__attribute__((always_inline)) inline const char* FirstLoneLineFeedBlocks(const char* from,
                                                                          const char* to,
                                                                          size_t* line_feeds) {
  *line_feeds = 0;
  if (from == to) return nullptr;
  if (*from == '\n') return from;  // an empty first line ended by a lone LF
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const char* p = from + 1;  // each byte is compared with the one before it
  for (; to - p >= 16; p += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i ends = _mm_cmpeq_epi8(here, line_feed);
    const int lone =
        _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(before, carriage_return), ends));
    if (lone != 0) break;  // the bytes from p on are gone through one at a time
    *line_feeds +=
        static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(ends))));
  }
  for (; p < to; ++p) {
    if (*p != '\n') continue;
    if (p[-1] != '\r') return p;
    ++*line_feeds;
  }
  return nullptr;
}

}  // namespace

const char* FirstLoneLineFeedSse2(const char* from, const char* to, size_t* line_feeds) {
  return FirstLoneLineFeedBlocks(from, to, line_feeds);
}

__attribute__((target("popcnt"))) const char* FirstLoneLineFeedPopcnt(const char* from,
                                                                      const char* to,
                                                                      size_t* line_feeds) {
  return FirstLoneLineFeedBlocks(from, to, line_feeds);
}

bool HasPopcount() {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}

// Candidates are the places where the key's first byte stands and its last byte stands where
// the key would end, and every mark; only those are compared whole.
__attribute__((target("avx2"))) const char* FindKeyOrMarkAvx2(const char* from, const char* to,
                                                              std::string_view key) {
  const char* p = from;
  const size_t reach = key.size() - 1;
  const __m256i mark = _mm256_set1_epi8(kEndOfFileMark);
  const __m256i first = _mm256_set1_epi8(key.front());
  const __m256i last = _mm256_set1_epi8(key.back());
  for (; static_cast<size_t>(to - p) >= 32 + reach; p += 32) {  // the loads reach p + 32 + reach
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i there = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + reach));
    const __m256i marks = _mm256_cmpeq_epi8(here, mark);
    const __m256i keys =
        _mm256_and_si256(_mm256_cmpeq_epi8(here, first), _mm256_cmpeq_epi8(there, last));
    const __m256i any = _mm256_or_si256(marks, keys);
    if (_mm256_testz_si256(any, any)) continue;
    const uint32_t mark_mask = static_cast<uint32_t>(_mm256_movemask_epi8(marks));
    uint32_t key_mask = static_cast<uint32_t>(_mm256_movemask_epi8(keys));
    const uint32_t before_mark = mark_mask == 0 ? ~0u : (mark_mask & -mark_mask) - 1;
    key_mask &= before_mark;
    while (key_mask != 0) {
      const char* at = p + __builtin_ctz(key_mask);
      if (std::memcmp(at, key.data(), key.size()) == 0) return at;
      key_mask &= key_mask - 1;
    }
    if (mark_mask != 0) return p + __builtin_ctz(mark_mask);
  }
  return FindKeyOrMarkPlain(p, to, key);
}

bool HasAvx2Scan() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

const char* FindLineBeginningOrMark(const char* from, const char* to, std::string_view prefix) {
#if defined(__x86_64__)
  return HasAvx2Scan() ? FindLineBeginningOrMarkAvx2(from, to, prefix)
                       : FindLineBeginningOrMarkSse2(from, to, prefix);
#else
  return FindLineBeginningOrMarkPlain(from, to, prefix);
#endif
}

const char* FindKeyOrMark(const char* from, const char* to, std::string_view key) {
#if defined(__x86_64__)
  if (HasAvx2Scan()) return FindKeyOrMarkAvx2(from, to, key);
#endif
  return FindKeyOrMarkPlain(from, to, key);
}

const char* FirstLoneLineFeed(const char* from, const char* to, size_t* line_feeds) {
#if defined(__x86_64__)
  return HasPopcount() ? FirstLoneLineFeedPopcnt(from, to, line_feeds)
                       : FirstLoneLineFeedSse2(from, to, line_feeds);
#else
  return FirstLoneLineFeedPlain(from, to, line_feeds);
#endif
}

const char* FindLineEndOrMark(const char* from, const char* to) {
#if defined(__x86_64__)
  return FindLineEndOrMarkSse2(from, to);
#else
  return FindLineEndOrMarkPlain(from, to);
#endif
}

}  // namespace talvorin
