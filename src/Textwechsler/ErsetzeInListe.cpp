#include <algorithm>
#include <memory>
#include <new>

#include "Textwechsler/Textwechsler.h"
#include "Textwechsler/file_errors.h"
#include "Textwechsler/byte_scan.h"
#include "Textwechsler/pattern_finder.h"
#include "Textwechsler/stream_replace.h"
#include "platform/files.h"
#include "platform/system.h"
#include "rtl/encoding.h"
#include "rtl/errors.h"
#include "rtl/file_source.h"

namespace tw {

namespace {

// The search texts of a run do not change, so the finder is built once.
struct Suche {
  Text suchtext, ersetztext;
  bool grossKlein = false;
  std::unique_ptr<PatternFinder> finder;
  std::unique_ptr<ByteScanner> scanner;
  // Outlives a walk's prepared rewrites: their producers hold it.
  std::shared_ptr<const StreamReplacer> replacer;
  // Both texts hold only CR LF breaks, so the new text is in joined form
  // already (a match never splits a CR LF pair).
  bool sauber = false;
};

Suche suche;

const Suche& AktuelleSuche() {
  if (!suche.finder || suche.suchtext != Suchtext || suche.ersetztext != Ersetztext ||
      suche.grossKlein != GrossKlein)
    PrepareSearch();
  return suche;
}

}  // namespace

void PrepareSearch() {
  suche.suchtext = Suchtext;
  suche.ersetztext = Ersetztext;
  suche.grossKlein = GrossKlein;
  const Text muster = GrossKlein ? Suchtext : AnsiUpperCase(Suchtext);
  const char16_t* map = GrossKlein ? nullptr : UpperTable();
  suche.finder = std::make_unique<PatternFinder>(muster, map);
  // The scan reads a file without a mark in the encodings it may be decoded in.
  char16_t einzelbyte[256];
  const bool hatTabelle = platform::AnsiSingleByteTable(einzelbyte);
  suche.scanner = std::make_unique<ByteScanner>(muster, map, hatTabelle ? einzelbyte : nullptr,
                                                platform::NoMarkTriesUtf8());
  StreamReplacer::Settings settings;
  settings.pattern = muster;
  settings.map = map;
  settings.replacement = Ersetztext;
  settings.singleByte = hatTabelle ? einzelbyte : nullptr;
  settings.tryUtf8 = platform::NoMarkTriesUtf8();
  suche.replacer = std::make_shared<const StreamReplacer>(std::move(settings));
  suche.sauber = OnlyCrLfBreaks(Suchtext) && OnlyCrLfBreaks(Ersetztext);
}

FileStep PrepareFile(platform::PinnedFile& file) {
  // A small file is read once; both readings are then served from memory.
  std::shared_ptr<FileSource<platform::PinnedFile>> source;
  StreamReplacer::Plan plan;
  const bool gelesen = OhneDateifehler([&] {
    file.Rewind();
    source = std::make_shared<FileSource<platform::PinnedFile>>(file);
    // Most files hold no occurrence, and their bytes show it without decoding.
    if (suche.scanner->MayHoldOccurrence(*source)) plan = suche.replacer->Examine(*source);
  });
  if (!gelesen) return FileStep::ReadFailed;
  if (!plan.found) return FileStep::Unchanged;
  const bool vorbereitet = OhneDateifehler([&] {
    file.PrepareRewrite([replacer = suche.replacer, source, plan](platform::ByteSink& sink) {
      replacer->Produce(*source, plan, sink);
    });
  });
  return vorbereitet ? FileStep::Prepared : FileStep::WriteFailed;
}

bool ErsetzeInListe() {
  const Suche& suche = AktuelleSuche();
  const PatternFinder& finder = *suche.finder;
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
  if (suche.sauber)
    Arbeitsliste->SetJoinedText(std::move(text));
  else
    Arbeitsliste->SetText(std::move(text));
  return true;
}

}  // namespace tw
