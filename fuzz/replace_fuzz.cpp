// ErsetzeInListe against a model written from the replacement rules: join,
// upper-case copies when case is ignored, leftmost non-overlapping occurrence
// by a naive loop, copy what lies before it and the replacement, go on behind
// the occurrence, then divide the new text into lines again.
//
// Input: a flag byte (bit 0: GrossKlein; bits 1-2 and 3-4: how the search and
// the replacement text are formed: as given, as a loaded file gives them
// (joined), or joined with the final CR LF dropped), then the file's text,
// the search text and the replacement text, and optionally the text of a
// second file processed with the same settings, as a run does (texts as
// fuzz::Input reads them).
#include <memory>

#include "Textwechsler/Textwechsler.h"
#include "fuzz_support.h"

namespace {

using fuzz::Fail;
using fuzz::Text;
using fuzz::TextView;

// What TextLaden can hand over: the joined text, possibly without the CR LF
// that joining added after the last line.
Text Loaded(const Text& raw, int form) {
  if (form == 0 || form == 3) return raw;
  Text t = fuzz::JoinedLines(raw);
  if (form == 2 && t.size() >= 2) t.resize(t.size() - 2);
  return t;
}

bool Model(const Text& fileText, const Text& such, const Text& ersetz, bool grossKlein, Text& result) {
  int count = 0;
  result = fuzz::JoinedLines(fuzz::ReplaceModel(fuzz::JoinedLines(fileText), such, ersetz, grossKlein, count));
  return count > 0;
}

void Check(const Text& fileText) {
  tw::Arbeitsliste = std::make_unique<tw::TStringList>();
  tw::Arbeitsliste->SetText(Text(fileText));
  Text want;
  const bool wantFound = Model(fileText, tw::Suchtext, tw::Ersetztext, tw::GrossKlein, want);
  const bool found = tw::ErsetzeInListe();
  const Text& got = tw::Arbeitsliste->JoinedText();
  if (found != wantFound || got != want) {
    fuzz::Print("file   ", fileText);
    fuzz::Print("such   ", tw::Suchtext);
    fuzz::Print("ersetz ", tw::Ersetztext);
    fuzz::Print("got    ", got);
    fuzz::Print("want   ", want);
    Fail(found != wantFound ? "result differs from the model" : "text differs from the model");
  }
  tw::Arbeitsliste.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const Text fileText = in.ReadText();
  tw::Suchtext = Loaded(in.ReadText(), (flags >> 1) & 3);
  tw::Ersetztext = Loaded(in.ReadText(), (flags >> 3) & 3);
  tw::GrossKlein = flags & 1;
  Check(fileText);
  if (!in.Empty()) Check(in.ReadText());
  return 0;
}
