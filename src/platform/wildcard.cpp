#include "platform/wildcard.h"

namespace tw::platform {

namespace {

bool MatchPlain(TextView mask, TextView name) {
  const char16_t* up = UpperTable();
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
