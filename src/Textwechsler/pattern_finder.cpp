#include "Textwechsler/pattern_finder.h"

namespace tw {

PatternFinder::PatternFinder(TextView pattern, const char16_t* map)
    : pattern_(pattern), failure_(pattern.size(), 0), map_(map) {
  for (size_t i = 1, k = 0; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = failure_[k - 1];
    if (pattern_[i] == pattern_[k]) ++k;
    failure_[i] = k;
  }
}

size_t PatternFinder::Find(TextView text, size_t from) const {
  if (pattern_.empty()) return npos;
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
    if (k == 0) {
      // Nothing matched yet: skip quickly to the next candidate start.
      while (c != first) {
        if (++i == n) return npos;
        c = unit(i);
      }
    }
    while (k > 0 && c != p[k]) k = failure_[k - 1];
    if (c == p[k]) ++k;
    if (k == m) return i + 1 - m;
  }
  return npos;
}

}  // namespace tw
