#include <chrono>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "TwKonsole/TwKonsole.h"
#include "Textwechsler/Textwechsler.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/work_files.h"
#include "rtl/errors.h"
#include "rtl/paths.h"

namespace tw {

namespace {

constexpr char16_t kEsc = 27;

// A file or folder met before. Its volume is asked only when another file has the same
// index (the index alone is cheap to get; the volume is not, under Wine).
struct Gesehen {
  std::optional<uint64_t> volume;  // unknown, or none when the name leads elsewhere now
  bool gefragt = false;
  Text pfad;
};

// What one run has seen: every folder and file is handled at most once,
// whatever number of ways (links, hard links) lead to it.
struct Lauf {
  int tiefe = 0;  // active calls of the walk routines; 0 between runs
  std::map<uint64_t, std::vector<Gesehen>> ordner;   // by index
  std::map<uint64_t, std::vector<Gesehen>> dateien;  // by index
  std::vector<Text> eigenePfade;            // full forms of the three files
  std::vector<platform::FileId> eigeneIds;  // their identities, where they exist
  std::chrono::steady_clock::time_point naechsteTastenabfrage{};  // the first check asks
};
Lauf lauf;

// Keeps the run's sets for the whole walk; the outermost call starts afresh.
struct LaufTiefe {
  LaufTiefe() {
    if (lauf.tiefe++ > 0) return;
    lauf = Lauf{};
    lauf.tiefe = 1;
    for (const Text* datei : {&Ersetzdatei, &Suchdatei, &Logdatei}) {
      if (datei->empty()) continue;
      lauf.eigenePfade.push_back(platform::ExpandFileName(*datei));
      platform::FileId id;
      if (platform::GetFileId(lauf.eigenePfade.back(), id)) lauf.eigeneIds.push_back(id);
    }
  }
  ~LaufTiefe() { --lauf.tiefe; }
  LaufTiefe(const LaufTiefe&) = delete;
  LaufTiefe& operator=(const LaufTiefe&) = delete;
};

// Asking the console costs system calls (under Wine a round trip to another
// process), so it is asked at most this often: an Esc pressed longer ago than
// this is still seen before the next file starts.
constexpr auto kTastenabstand = std::chrono::milliseconds(5);

bool AbbruchPruefen() {
  if (Abgebrochen) return true;
  const auto jetzt = std::chrono::steady_clock::now();
  if (jetzt < lauf.naechsteTastenabfrage) return false;
  lauf.naechsteTastenabfrage = jetzt + kTastenabstand;
  if (KonEscPressed()) Abgebrochen = true;
  return Abgebrochen;
}

bool IstEigenerPfad(const Text& pfad) {
  for (const Text& datei : lauf.eigenePfade)
    if (platform::SamePathText(pfad, datei)) return true;
  return false;
}

// `id` gives the full identity of the file with that index.
template <class IdGeber>
bool IstEigeneDatei(uint64_t index, IdGeber&& id) {
  for (const auto& eigene : lauf.eigeneIds)
    if (eigene.index == index && eigene == id()) return true;
  return false;
}

// True the first time a file or folder is met in this run. An earlier one
// with the same index is asked for its volume by the name it was met under.
template <class IdGeber>
bool ErstesMal(std::map<uint64_t, std::vector<Gesehen>>& gesehen, uint64_t index, IdGeber&& id, bool idBillig,
               const Text& pfad) {
  auto [eintrag, neu] = gesehen.try_emplace(index);
  auto& frueher = eintrag->second;
  if (!neu) {
    const platform::FileId voll = id();
    for (Gesehen& g : frueher) {
      if (!g.gefragt) {
        platform::FileId alt;
        if (platform::GetFileId(g.pfad, alt) && alt.index == index) g.volume = alt.volume;
        g.gefragt = true;
        g.pfad = Text();
      }
      if (g.volume == voll.volume) return false;
    }
    frueher.push_back(Gesehen{voll.volume, true, Text()});
    return true;
  }
  if (idBillig)
    frueher.push_back(Gesehen{id().volume, true, Text()});
  else
    frueher.push_back(Gesehen{std::nullopt, false, pfad});
  return true;
}

// The one place where a file's failure is reported.
void FehlerPause(TextView meldung) {
  platform::MessageBeep();
  KonWrite(meldung);
  Abgebrochen = KonReadKey() == kEsc;
  AusgangMelden(Ausgang::Dateifehler);  // once shown: a dead console is no file failure
  KonWriteLn();
}

// Runs a step of one file; the program's own file errors (reading, writing,
// encoding, memory) become false, anything else (the console) passes on.
template <class Schritt>
bool OhneDateifehler(Schritt&& schritt) {
  try {
    schritt();
    return true;
  } catch (const EStreamError&) {
  } catch (const EEncodingError&) {
  } catch (const EOutOfMemory&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void ZeileBeginnen(const Text& pfad) {
  if (Bearbeitet == 0) KonWriteLn();
  KonWrite(Format(u"Bearbeite: \"%s\"...", {WithoutControls(pfad)}));
  ++Bearbeitet;
}

void DateiBearbeiten(const Text& pfad) {
  // Pinned before it is read, so that what is written back is what was read.
  std::optional<platform::PinnedFile> datei;
  const bool geoeffnet = OhneDateifehler([&] { datei.emplace(pfad); });
  if (geoeffnet) {
    bool neu = false;
    const auto id = [&] { return datei->Id(); };
    const bool erkannt = OhneDateifehler([&] {
      neu = !IstEigeneDatei(datei->Index(), id) && ErstesMal(lauf.dateien, datei->Index(), id, datei->IdKnown(), pfad);
    });
    if (erkannt && !neu) return;
    if (!erkannt) {
      ZeileBeginnen(pfad);
      FehlerPause(u"Lesefehler! (Taste)...");
      return;
    }
  } else {
    // Not opened: still one read failure for the file, once.
    platform::FileId id;
    const auto gegeben = [&] { return id; };
    if (platform::GetFileId(pfad, id) &&
        (IstEigeneDatei(id.index, gegeben) || !ErstesMal(lauf.dateien, id.index, gegeben, true, pfad)))
      return;
    ZeileBeginnen(pfad);
    FehlerPause(u"Lesefehler! (Taste)...");
    return;
  }

  ZeileBeginnen(pfad);
  const FileStep schritt = PrepareFile(*datei);
  if (schritt == FileStep::Prepared || schritt == FileStep::WriteFailed) {
    const bool geschrieben = schritt == FileStep::Prepared && OhneDateifehler([&] { datei->CommitRewrite(); });
    // Outside the write guard: a console failure is no file error.
    if (geschrieben)
      KonWriteLn(u"Verändert!");
    else
      FehlerPause(u"Schreibfehler! (Taste)...");
    return;
  }
  const bool gelesen = schritt == FileStep::Unchanged && OhneDateifehler([&] {
    ++Belassen;
    KonWriteLn(u"Belassen!");
    Logliste->Add(Format(u"#%d: \"%s\"", {IntToStr(Belassen), WithoutControls(pfad)}));
  });
  if (!gelesen) FehlerPause(u"Lesefehler! (Taste)...");
}

}  // namespace

void VerzeichnisBearbeiten(TextView Pfad) {
  LaufTiefe tiefe;
  const Text pfad(Pfad);
  // Leftovers of a killed run are settled before any file here is read.
  platform::RecoverFolder(pfad);
  const auto eintraege = platform::FindEntries(pfad + ExtractFileName(Indatei),
                                               platform::kAttrReadOnly | platform::kAttrHidden |
                                                   platform::kAttrSysFile | platform::kAttrArchive);
  for (const auto& eintrag : eintraege) {
    if (AbbruchPruefen()) break;
    const Text voll = pfad + eintrag.name;
    if (IstEigenerPfad(voll)) continue;
    DateiBearbeiten(voll);
  }
}

void VerzeichnisRekursiv(TextView Pfad) {
  LaufTiefe tiefe;
  const Text pfad(Pfad);
  // Every folder once per run: this also ends cycles and link DAGs.
  platform::FolderId id;
  bool voll = false;
  if (platform::GetFileIndex(pfad, id, voll)) {
    const auto ordnerId = [&] {
      platform::FolderId ganz;
      if (!voll && platform::GetFolderId(pfad, ganz) && ganz.index == id.index) {
        id = ganz;
        voll = true;
      }
      return id;
    };
    if (!ErstesMal(lauf.ordner, id.index, ordnerId, voll, pfad)) return;
  }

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
