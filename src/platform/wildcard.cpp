/*
 * Matches file names against wildcard masks as a Windows directory search would, and orders
 * directory entries by case-folded name. MatchPlain does the basic backtracking match, comparing
 * through UpperTable so case is ignored; WildcardMatch adds the shortcuts and the two special mask
 * endings on top of it.
 */
#include "platform/wildcard.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tw::platform {

namespace {

bool MatchPlain(TextView mask, TextView name) {
  const char16_t* up = UpperTable();
  // Greedy match with one backtrack point: starM and starN remember the last '*' and where its run
  // began, and on a mismatch that star takes one more character. For mask a*c and name abbc, the
  // star first takes nothing, then b, then bb, and then c matches.
  size_t m = 0, n = 0, starM = TextView::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || (mask[m] != u'*' && up[mask[m]] == up[name[n]]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (starM != TextView::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

}  // namespace

std::vector<DirEntry> SortedByName(std::vector<DirEntry> entries) {
  std::vector<std::pair<Text, size_t>> keys;
  keys.reserve(entries.size());
  // Each key is upper-cased once per entry rather than again in every comparison.
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(AnsiUpperCase(entries[i].name), i);
  // Names that differ only in case keep a fixed order too.
  std::sort(keys.begin(), keys.end(), [&entries](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : entries[a.second].name < entries[b.second].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  return sorted;
}

bool WildcardMatch(TextView mask, TextView name) {
  if (mask == u"*.*" || mask == u"*") return true;
  if (MatchPlain(mask, name)) return true;
  // "name.*" also matches "name" without any extension.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == u".*" &&
      MatchPlain(mask.substr(0, mask.size() - 2), name))
    return true;
  // "*." matches names without a dot.
  if (mask.size() >= 2 && mask.back() == u'.' && name.find(u'.') == TextView::npos &&
      MatchPlain(mask.substr(0, mask.size() - 1), name))
    return true;
  return false;
}

}  // namespace tw::platform
