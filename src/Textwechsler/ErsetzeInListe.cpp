#include <algorithm>

#include "Textwechsler/Textwechsler.h"
#include "Textwechsler/pattern_finder.h"

namespace tw {

bool ErsetzeInListe() {
  const Text muster = GrossKlein ? Suchtext : AnsiUpperCase(Suchtext);
  const PatternFinder finder(muster, GrossKlein ? nullptr : UpperTable());
  const size_t erste = finder.Find(Arbeitsliste->JoinedText(), 0);
  // Without a find the lines stay as they are.
  if (erste == PatternFinder::npos) return false;

  Text text = Arbeitsliste->TakeText();
  const size_t L = Suchtext.size();
  const size_t R = Ersetztext.size();
  if (R <= L) {
    // The new text never outgrows the old one up to any read position, so it
    // is built in place.
    size_t schreib = erste, pos = erste;
    while (pos != PatternFinder::npos) {
      std::copy(Ersetztext.begin(), Ersetztext.end(), text.begin() + ptrdiff_t(schreib));
      schreib += R;
      const size_t rest = pos + L;
      pos = finder.Find(text, rest);
      const size_t ende = pos == PatternFinder::npos ? text.size() : pos;
      std::copy(text.begin() + ptrdiff_t(rest), text.begin() + ptrdiff_t(ende),
                text.begin() + ptrdiff_t(schreib));
      schreib += ende - rest;
    }
    text.resize(schreib);
  } else {
    Text neu;
    neu.reserve(text.size() + (R - L) * 16);
    size_t rest = 0, pos = erste;
    while (pos != PatternFinder::npos) {
      neu.append(text, rest, pos - rest);
      neu.append(Ersetztext);
      rest = pos + L;
      pos = finder.Find(text, rest);
    }
    neu.append(text, rest, Text::npos);
    text.swap(neu);
  }
  Arbeitsliste->SetText(std::move(text));
  return true;
}

}  // namespace tw
