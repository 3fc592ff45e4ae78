// Finds the leftmost occurrence of a pattern in linear time (Knuth-Morris-
// Pratt), optionally comparing through a code-unit mapping (upper-casing), so
// no upper-cased copy of the text is needed.
#pragma once

#include <cstddef>
#include <vector>

#include "rtl/text.h"

namespace tw {

class PatternFinder {
 public:
  // `map` is applied to text units before they are compared with the pattern
  // (which must already be mapped); nullptr compares units exactly.
  PatternFinder(TextView pattern, const char16_t* map);

  // Position of the leftmost occurrence at or after `from`, or npos. An empty
  // pattern is never found.
  size_t Find(TextView text, size_t from) const;

  static constexpr size_t npos = TextView::npos;

 private:
  Text pattern_;
  std::vector<size_t> failure_;
  const char16_t* map_;
  // Every unit that maps to the pattern's first unit, when there are at most
  // three (padded by repetition); candidateCount_ 0 means too many.
  char16_t candidates_[3] = {0, 0, 0};
  int candidateCount_ = 0;
  // The same for the pattern's second unit (0: too many, or no second unit),
  // so that a candidate start must be followed by a candidate second unit.
  char16_t seconds_[3] = {0, 0, 0};
  int secondCount_ = 0;

  // The units that map to `unit` into `out` (padded by repetition); their
  // count, 0 when there are more than three.
  int Candidates(char16_t unit, char16_t (&out)[3]) const;
  // First position at or after i at which a match may begin, or n.
  size_t SkipToCandidate(const char16_t* t, size_t i, size_t n) const;

  template <bool Mapped>
  size_t FindImpl(TextView text, size_t from) const;
};

}  // namespace tw
