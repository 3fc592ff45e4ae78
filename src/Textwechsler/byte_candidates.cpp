/*
 * Implements CandidateSearch, which finds the next byte that may begin a match. The constructor
 * keeps the start set and the optional second set, and Fill lists up to four bytes of each. When
 * the start set has one to four bytes, Next first scans 16-byte blocks with SSE2 and stops at the
 * first hit or near the end. The scalar loop then rescans from that point, which covers the tail,
 * larger sets and the second-byte check.
 */
#include "Textwechsler/byte_candidates.h"

#include <algorithm>

// SSE2 is part of every x86-64 processor; other targets take the plain loop.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

namespace {

void Fill(const std::bitset<256>& set, unsigned char (&bytes)[4], int& count) {
  count = 0;
  // Count stays 0 for an empty set or one of more than four bytes. Padding with bytes[0] lets
  // Matcher<N> compare all N vectors without adding matches: for {'a','b'} the array is a,b,a,a
  // and the count is 2.
  if (set.count() > 4 || set.none()) return;
  for (unsigned b = 0; b < 256; ++b)
    if (set[b]) bytes[count++] = static_cast<unsigned char>(b);
  for (int j = count; j < 4; ++j) bytes[j] = bytes[0];
}

#if defined(__SSE2__)
// Marks the bytes of 16 that equal one of the first N of `bytes`.
template <int N>
struct Matcher {
  __m128i v[N];
  explicit Matcher(const unsigned char (&bytes)[4]) {
    for (int j = 0; j < N; ++j) v[j] = _mm_set1_epi8(char(bytes[j]));
  }
  int operator()(const unsigned char* at) const {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i m = _mm_cmpeq_epi8(x, v[0]);
    for (int j = 1; j < N; ++j) m = _mm_or_si128(m, _mm_cmpeq_epi8(x, v[j]));
    return _mm_movemask_epi8(m);
  }
};

template <int N>
size_t VectorSearch(const unsigned char* p, size_t i, size_t n, const unsigned char (&first)[4],
                    const unsigned char (&second)[4], bool pairs) {
  const Matcher<N> a(first), b(second);
  if (pairs) {
    // Needs 17 bytes because the second matcher reads p+i+1 through p+i+16. The lowest mask bit is
    // the earliest hit.
    for (; i + 17 <= n; i += 16)
      if (const int mask = a(p + i) & b(p + i + 1)) return i + size_t(__builtin_ctz(unsigned(mask)));
  } else {
    for (; i + 16 <= n; i += 16)
      if (const int mask = a(p + i)) return i + size_t(__builtin_ctz(unsigned(mask)));
  }
  // With no hit this is where the blocks stopped, and the scalar loop continues from here.
  return i;
}
#endif

}  // namespace

CandidateSearch::CandidateSearch(const std::bitset<256>& starts, const std::bitset<256>* seconds)
    : starts_(starts), pairs_(seconds != nullptr) {
  if (seconds) seconds_ = *seconds;
  Fill(starts_, startBytes_, startCount_);
  if (pairs_) Fill(seconds_, secondBytes_, secondCount_);
}

size_t CandidateSearch::Next(const unsigned char* p, size_t i, size_t n) const {
#if defined(__SSE2__)
  // Only as many comparisons as the larger set needs (the sets are padded).
  const bool pairs = pairs_ && secondCount_ > 0;
  if (startCount_ > 0) {
    // If the second set has more than four bytes, pairs is false and only the starts are
    // vector-matched. The scalar loop below then checks the second byte.
    switch (std::max(startCount_, pairs ? secondCount_ : 0)) {
      case 1: i = VectorSearch<1>(p, i, n, startBytes_, secondBytes_, pairs); break;
      case 2: i = VectorSearch<2>(p, i, n, startBytes_, secondBytes_, pairs); break;
      case 3: i = VectorSearch<3>(p, i, n, startBytes_, secondBytes_, pairs); break;
      default: i = VectorSearch<4>(p, i, n, startBytes_, secondBytes_, pairs); break;
    }
  }
#endif
  if (pairs_) {
    for (; i < n; ++i)
      if (starts_[p[i]] && (i + 1 == n || seconds_[p[i + 1]])) return i;
    return n;
  }
  while (i < n && !starts_[p[i]]) ++i;
  return i;
}

}  // namespace tw
