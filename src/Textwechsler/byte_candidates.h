// Finds, in raw bytes, the places where a match may begin: a byte of one set,
// optionally followed by a byte of a second set. Small sets are searched for
// sixteen bytes at a time.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace tw {

// The bytes at which a UTF-8 character may begin whose unit (either unit, for
// a surrogate pair) satisfies `matches`.
template <class Matches>
std::bitset<256> Utf8Beginnings(Matches&& matches) {
  std::bitset<256> bytes;
  for (uint32_t u = 0; u < 0x10000; ++u) {
    if (!matches(char16_t(u))) continue;
    if (u < 0x80)
      bytes[u] = true;
    else if (u < 0x800)
      bytes[0xC0 | (u >> 6)] = true;
    else if (u >= 0xD800 && u <= 0xDFFF)
      for (unsigned b = 0xF0; b <= 0xF4; ++b) bytes[b] = true;
    else
      bytes[0xE0 | (u >> 12)] = true;
  }
  return bytes;
}

class CandidateSearch {
 public:
  CandidateSearch() = default;
  // `seconds`: the bytes that must follow a start (nullptr: any byte may).
  CandidateSearch(const std::bitset<256>& starts, const std::bitset<256>* seconds);

  // The first position in [i, n) where a candidate begins, or n. A start at
  // n - 1, whose second byte is not there yet, counts as a candidate.
  size_t Next(const unsigned char* p, size_t i, size_t n) const;

 private:
  std::bitset<256> starts_;
  bool pairs_ = false;
  std::bitset<256> seconds_;
  // Up to four bytes of each set for the vector search (padded by
  // repetition); a count of 0 means more than four.
  unsigned char startBytes_[4] = {0, 0, 0, 0}, secondBytes_[4] = {0, 0, 0, 0};
  int startCount_ = 0, secondCount_ = 0;
};

}  // namespace tw
