// Finds, in raw bytes, the places where a match may begin: a byte of one set,
// optionally followed by a byte of a second set. Small sets are searched for
// sixteen bytes at a time.
#pragma once

#include <bitset>
#include <cstddef>

namespace tw {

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
