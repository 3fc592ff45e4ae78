#include <vector>

#include "TwKonsole/TwKonsole.h"
#include "Textwechsler/Textwechsler.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/work_files.h"
#include "rtl/paths.h"

namespace tw {

namespace {

constexpr char16_t kEsc = 27;

// Folders being walked on the current path, to stop cycles through links.
std::vector<platform::FolderId> offeneOrdner;

bool AbbruchPruefen() {
  if (Abgebrochen || KonEscPressed()) Abgebrochen = true;
  return Abgebrochen;
}

// The full forms of the program's three files, against which every entry is
// compared; the settings and the current folder do not change during a run.
std::vector<Text> EigeneDateien() {
  std::vector<Text> voll;
  for (const Text* datei : {&Ersetzdatei, &Suchdatei, &Logdatei})
    if (!datei->empty()) voll.push_back(platform::ExpandFileName(*datei));
  return voll;
}

bool IstEigeneDatei(const Text& pfad, const std::vector<Text>& eigene) {
  for (const Text& datei : eigene)
    if (CompareTextEqual(pfad, datei)) return true;
  return false;
}

void FehlerPause(TextView meldung) {
  platform::MessageBeep();
  KonWrite(meldung);
  Abgebrochen = KonReadKey() == kEsc;
  KonWriteLn();
}

void DateiBearbeiten(const Text& pfad) {
  if (Bearbeitet == 0) KonWriteLn();
  KonWrite(Format(u"Bearbeite: \"%s\"...", {pfad}));
  ++Bearbeitet;
  const int64_t attribute = platform::FileGetAttr(pfad);
  platform::ClearAttributesForWork(pfad);
  // Put the remembered attributes back on every way out.
  struct Wiederherstellen {
    const Text& pfad;
    int64_t attribute;
    ~Wiederherstellen() { platform::RestoreAttributes(pfad, attribute); }
  } wiederherstellen{pfad, attribute};

  try {
    Arbeitsliste->LoadFromFile(pfad);
    if (ErsetzeInListe()) {
      try {
        Arbeitsliste->SaveToFile(pfad);
        KonWriteLn(u"Verändert!");
      } catch (...) {
        FehlerPause(u"Schreibfehler! (Taste)...");
      }
    } else {
      ++Belassen;
      KonWriteLn(u"Belassen!");
      Logliste->Add(Format(u"#%d: \"%s\"", {IntToStr(Belassen), pfad}));
    }
  } catch (...) {
    FehlerPause(u"Lesefehler! (Taste)...");
  }
  // A large file's text need not outlive its processing.
  Arbeitsliste->Clear();
}

}  // namespace

void VerzeichnisBearbeiten(TextView Pfad) {
  const Text pfad(Pfad);
  // Leftovers of a killed run are settled before any file here is read.
  platform::RecoverFolder(pfad);
  const auto eintraege = platform::FindEntries(pfad + ExtractFileName(Indatei),
                                               platform::kAttrReadOnly | platform::kAttrHidden |
                                                   platform::kAttrSysFile | platform::kAttrArchive);
  if (eintraege.empty()) return;
  const std::vector<Text> eigene = EigeneDateien();
  for (const auto& eintrag : eintraege) {
    if (AbbruchPruefen()) break;
    const Text voll = pfad + eintrag.name;
    if (IstEigeneDatei(voll, eigene)) continue;
    DateiBearbeiten(voll);
  }
}

void VerzeichnisRekursiv(TextView Pfad) {
  const Text pfad(Pfad);
  platform::FolderId id;
  const bool bekannt = platform::GetFolderId(pfad, id);
  if (bekannt) {
    for (const auto& offen : offeneOrdner)
      if (offen == id) return;  // already being walked higher up: a link cycle
    offeneOrdner.push_back(id);
  }
  struct Verlassen {
    bool aktiv;
    ~Verlassen() {
      if (aktiv) offeneOrdner.pop_back();
    }
  } verlassen{bekannt};

  VerzeichnisBearbeiten(pfad);
  if (Abgebrochen) return;
  const auto eintraege = platform::FindEntries(pfad + u"*.*", platform::kAttrAny);
  for (const auto& eintrag : eintraege) {
    if (AbbruchPruefen()) break;
    if ((eintrag.attr & platform::kAttrDirectory) && eintrag.name != u"." && eintrag.name != u"..")
      VerzeichnisRekursiv(pfad + eintrag.name + Text(1, platform::PathDelimiter()));
  }
}

}  // namespace tw
