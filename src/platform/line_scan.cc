// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/line_scan.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace talvorin {

namespace {

// The candidates of a 64-byte stretch as one bit per byte (a line feed that the prefix's first
// byte follows): only those are compared with the whole prefix. Null when a candidate too near
// `to` to hold the prefix is reached, as every candidate after it is nearer still; `to`
// itself when the stretch holds no line beginning so.
const char* FirstOfCandidates(const char* block, uint64_t mask, const char* to,
                              std::string_view prefix) {
  for (; mask != 0; mask &= mask - 1) {
    const char* candidate = block + __builtin_ctzll(mask);
    if (static_cast<size_t>(to - candidate) <= prefix.size()) return nullptr;
    if (std::memcmp(candidate + 1, prefix.data(), prefix.size()) == 0) return candidate;
  }
  return to;
}

}  // namespace

const char* FindLineBeginningPlain(const char* from, const char* to, std::string_view prefix) {
  for (const char* p = from; p < to; ++p) {
    p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(to - p)));
    if (p == nullptr || static_cast<size_t>(to - p) <= prefix.size()) return nullptr;
    if (std::memcmp(p + 1, prefix.data(), prefix.size()) == 0) return p;
  }
  return nullptr;
}

#if defined(__x86_64__)

// Every x86-64 processor has SSE2: sixteen bytes at a time, four blocks per step.
const char* FindLineBeginningSse2(const char* from, const char* to, std::string_view prefix) {
  const char* p = from;
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i first = _mm_set1_epi8(prefix.front());
  auto candidates = [&](const char* block) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(here, line_feed), _mm_cmpeq_epi8(next, first));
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
  return FindLineBeginningPlain(p, to, prefix);
}

// Thirty-two bytes at a time, two blocks per step, on processors that have AVX2. Compiled for
// AVX2 on its own, so the program still runs on those that lack it; written out without
// helpers, as a lambda would not be compiled for AVX2 with it.
__attribute__((target("avx2"))) const char* FindLineBeginningAvx2(const char* from,
                                                                  const char* to,
                                                                  std::string_view prefix) {
  const char* p = from;
  const __m256i line_feed = _mm256_set1_epi8('\n');
  const __m256i first = _mm256_set1_epi8(prefix.front());
  for (; to - p >= 65; p += 64) {  // the loads reach p + 64
    const __m256i* here = reinterpret_cast<const __m256i*>(p);
    const __m256i* next = reinterpret_cast<const __m256i*>(p + 1);
    __m256i a = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(here), line_feed),
                                 _mm256_cmpeq_epi8(_mm256_loadu_si256(next), first));
    __m256i b = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(here + 1), line_feed),
                                 _mm256_cmpeq_epi8(_mm256_loadu_si256(next + 1), first));
    __m256i any = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t mask = static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(a))) |
                    static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
    const char* found = FirstOfCandidates(p, mask, to, prefix);
    if (found != to) return found;
  }
  return FindLineBeginningPlain(p, to, prefix);
}

bool HasAvx2Scan() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

const char* FindLineBeginning(const char* from, const char* to, std::string_view prefix) {
#if defined(__x86_64__)
  return HasAvx2Scan() ? FindLineBeginningAvx2(from, to, prefix)
                       : FindLineBeginningSse2(from, to, prefix);
#else
  return FindLineBeginningPlain(from, to, prefix);
#endif
}

}  // namespace talvorin
