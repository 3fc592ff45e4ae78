/*
 * Finds a pattern with Knuth-Morris-Pratt, optionally through a unit map. The constructor builds
 * the failure table and, when few enough exist, the raw units that can produce the pattern's first
 * and second units. FindImpl keeps a matched length k. While k is 0 it jumps ahead with
 * SkipToCandidate, which uses SSE2 to test eight units at a time where that is available.
 */
#include "Textwechsler/pattern_finder.h"

// SSE2 is part of every x86-64 processor; other targets take the plain loop.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

// failure_[i] is the length of the longest proper prefix that is also a suffix of pattern_[0..i].
// For "abab" it is 0, 0, 1, 2.
PatternFinder::PatternFinder(TextView pattern, const char16_t* map)
    : pattern_(pattern), failure_(pattern.size(), 0), map_(map) {
  for (size_t i = 1, k = 0; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = failure_[k - 1];
    if (pattern_[i] == pattern_[k]) ++k;
    failure_[i] = k;
  }
  if (pattern_.empty()) return;
  candidateCount_ = Candidates(pattern_[0], candidates_);
  // Second-unit candidates are only looked up when the first unit has candidates, because
  // SkipToCandidate runs only then.
  if (candidateCount_ > 0 && pattern_.size() >= 2) secondCount_ = Candidates(pattern_[1], seconds_);
}

// With a map, scans all 65536 units and stops after a fourth hit. No hit or more than three
// returns 0, which turns the skip off. If exactly 0x41 and 0x61 mapped to the unit, out would be
// {0x41, 0x61, 0x41} and the count 2.
int PatternFinder::Candidates(char16_t unit, char16_t (&out)[3]) const {
  if (!map_) {
    out[0] = out[1] = out[2] = unit;
    return 1;
  }
  int count = 0;
  for (uint32_t u = 0; u < 65536 && count <= 3; ++u)
    if (map_[u] == unit) {
      if (count < 3) out[count] = char16_t(u);
      ++count;
    }
  if (count < 1 || count > 3) return 0;
  for (int j = count; j < 3; ++j) out[j] = out[0];
  return count;
}

// May return a position whose next unit fails; FindImpl's comparison rejects it. The SSE2 pair
// test needs i + 9 <= n, because the second load reads units i+1..i+8.
size_t PatternFinder::SkipToCandidate(const char16_t* t, size_t i, size_t n) const {
  const char16_t a = candidates_[0], b = candidates_[1], c = candidates_[2];
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(short(a)), vb = _mm_set1_epi16(short(b)),
                vc = _mm_set1_epi16(short(c));
  if (secondCount_ > 0) {
    // Where the next unit cannot go on with the pattern, no match begins.
    const __m128i sa = _mm_set1_epi16(short(seconds_[0])), sb = _mm_set1_epi16(short(seconds_[1])),
                  sc = _mm_set1_epi16(short(seconds_[2]));
    while (i + 9 <= n) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 1));
      const __m128i m = _mm_and_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(x, va), _mm_cmpeq_epi16(x, vb)), _mm_cmpeq_epi16(x, vc)),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(y, sa), _mm_cmpeq_epi16(y, sb)), _mm_cmpeq_epi16(y, sc)));
      const int mask = _mm_movemask_epi8(m);
      // movemask sets two bits per 16-bit lane, so a mask of 0x30 gives ctz 4 and lane 2, which is
      // position i + 2.
      if (mask != 0) return i + size_t(__builtin_ctz(unsigned(mask)) >> 1);
      i += 8;
    }
  }
  // Also checks the units the pair loop left, whose next unit may lie beyond n.
  while (i + 8 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(x, va), _mm_cmpeq_epi16(x, vb)),
                                   _mm_cmpeq_epi16(x, vc));
    const int mask = _mm_movemask_epi8(m);
    if (mask != 0) return i + size_t(__builtin_ctz(unsigned(mask)) >> 1);
    i += 8;
  }
#endif
  while (i < n && t[i] != a && t[i] != b && t[i] != c) ++i;
  return i;
}

size_t PatternFinder::Find(TextView text, size_t from) const {
  if (pattern_.empty()) return npos;
  // Choosing the template here keeps the unmapped loop free of any table lookups.
  return map_ ? FindImpl<true>(text, from) : FindImpl<false>(text, from);
}

template <bool Mapped>
size_t PatternFinder::FindImpl(TextView text, size_t from) const {
  const char16_t* t = text.data();
  const size_t n = text.size();
  const size_t m = pattern_.size();
  const char16_t* p = pattern_.data();
  const char16_t first = p[0];
  auto unit = [this, t](size_t i) { return Mapped ? map_[t[i]] : t[i]; };
  size_t k = 0;
  for (size_t i = from; i < n; ++i) {
    char16_t c = unit(i);
    // Every candidate maps to first, so after a skip unit(i) equals first. Without candidates, the
    // plain loop compares the mapped units instead.
    if (k == 0 && c != first) {
      // Nothing matched yet: skip quickly to the next candidate start.
      if (candidateCount_ > 0) {
        i = SkipToCandidate(t, i, n);
        if (i == n) return npos;
        c = unit(i);
      } else {
        while (c != first) {
          if (++i == n) return npos;
          c = unit(i);
        }
      }
    }
    while (k > 0 && c != p[k]) k = failure_[k - 1];
    if (c == p[k]) ++k;
    // With m = 4, a match completing at i = 9 began at 6.
    if (k == m) return i + 1 - m;
  }
  return npos;
}

}  // namespace tw
