#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "TwKonsole/TwKonsole.h"
#include "Textwechsler/Textwechsler.h"
#include "Textwechsler/file_errors.h"
#include "Textwechsler/look_ahead.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/files.h"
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

void VorlaufBeenden();

// Keeps the run's sets for the whole walk; the outermost call starts afresh.
struct LaufTiefe {
  LaufTiefe() {
    if (lauf.tiefe++ > 0) return;
    lauf = Lauf{};
    lauf.tiefe = 1;
    PrepareSearch();
    for (const Text* datei : {&Ersetzdatei, &Suchdatei, &Logdatei}) {
      if (datei->empty()) continue;
      lauf.eigenePfade.push_back(platform::ExpandFileName(*datei));
      platform::FileId id;
      if (platform::GetFileId(lauf.eigenePfade.back(), id)) lauf.eigeneIds.push_back(id);
    }
  }
  ~LaufTiefe() {
    if (--lauf.tiefe == 0) VorlaufBeenden();
  }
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

// Set by a key pause; the walk then throws away what it did ahead.
bool Pausiert = false;

// The one place where a file's failure is reported.
void FehlerPause(TextView meldung) {
  platform::MessageBeep();
  KonWrite(meldung);
  Abgebrochen = KonReadKey() == kEsc;
  AusgangMelden(Ausgang::Dateifehler);  // once shown: a dead console is no file failure
  Pausiert = true;
  KonWriteLn();
}

void ZeileBeginnen(const Text& pfad) {
  if (Bearbeitet == 0) KonWriteLn();
  KonWrite(Format(u"Bearbeite: \"%s\"...", {WithoutControls(pfad)}));
  ++Bearbeitet;
}

// The files of a folder that are pinned at the moment, by index. Two pins of
// one file (two names of it in the same folder) must not overlap a commit:
// on Windows the other handle would refuse the replace, on POSIX its lease
// an in-place write.
class Angeheftet {
 public:
  // Records a pin; a worker's pin is refused when the file is pinned
  // already (the refusal is counted).
  bool Anmelden(uint64_t index, bool vorrang) {
    std::lock_guard lock(mutex_);
    if (!vorrang && anzahl_[index] > 0) {
      ++kollisionen_[index];
      return false;
    }
    ++anzahl_[index];
    return true;
  }
  void Abmelden(uint64_t index) {
    std::lock_guard lock(mutex_);
    if (--anzahl_[index] == 0) anzahl_.erase(index);
  }
  int Anzahl(uint64_t index) {
    std::lock_guard lock(mutex_);
    auto it = anzahl_.find(index);
    return it == anzahl_.end() ? 0 : it->second;
  }
  uint64_t Kollisionen(uint64_t index) {
    std::lock_guard lock(mutex_);
    auto it = kollisionen_.find(index);
    return it == kollisionen_.end() ? 0 : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<uint64_t, int> anzahl_;
  std::map<uint64_t, uint64_t> kollisionen_;
};

// A pin's record, withdrawn when the pin is closed.
class Anmeldung {
 public:
  Anmeldung(Angeheftet& alle, uint64_t index) : alle_(&alle), index_(index) {}
  ~Anmeldung() { alle_->Abmelden(index_); }
  Anmeldung(const Anmeldung&) = delete;
  Anmeldung& operator=(const Anmeldung&) = delete;

 private:
  Angeheftet* alle_;
  uint64_t index_;
};

// What was done for one file before its turn: pinned, read and, when it
// holds an occurrence, its new content written ahead.
struct Vorarbeit {
  // Declared before the file: withdrawn only after the file is closed.
  std::unique_ptr<Anmeldung> anmeldung;
  std::unique_ptr<platform::PinnedFile> datei;  // none when it could not be opened
  // A file left unchanged is closed as soon as it is read, where its
  // identity is known without it: closing costs the walk's thread otherwise.
  std::optional<platform::FileId> geschlossen;
  FileStep schritt = FileStep::ReadFailed;
  bool amZug = false;  // left to the file's turn: another name of it was pinned
};

// `vorrang`: the file's turn has come; others pinning it must yield.
Vorarbeit Vorbereiten(const Text& pfad, Angeheftet& angeheftet, bool vorrang) {
  Vorarbeit v;
  // Pinned before it is read, so that what is written back is what was read.
  if (!OhneDateifehler([&] { v.datei = std::make_unique<platform::PinnedFile>(pfad); })) return v;
  const uint64_t index = v.datei->Index();
  if (!angeheftet.Anmelden(index, vorrang)) {
    v.datei.reset();
    v.amZug = true;
    return v;
  }
  v.anmeldung = std::make_unique<Anmeldung>(angeheftet, index);
  v.schritt = PrepareFile(*v.datei);
  if (v.schritt == FileStep::Unchanged && v.datei->IdKnown()) {
    v.geschlossen = v.datei->Id();
    v.datei.reset();
    v.anmeldung.reset();
  }
  return v;
}

// How a file's turn ended.
enum class Zug {
  Fertig,
  // The commit failed while another pin of the same file came and went: to
  // be done again with nothing pinned ahead (the file is counted already).
  Nochmal,
};

// The file's turn, in the walk's order: the each-file-once check (unless
// `gezaehlt`), the commit of a prepared rewrite, the console and the log.
// `gestoert` tells whether a failed commit may have been caused by the
// program's own pins.
template <class Gestoert>
Zug DateiBearbeiten(const Text& pfad, Vorarbeit& v, bool gezaehlt, Gestoert&& gestoert) {
  if (!v.datei && !v.geschlossen) {
    // Not opened: still one read failure for the file, once. Only a file can
    // have been met before (a folder put in its place may have the number of
    // a file that was replaced meanwhile).
    platform::FileId id;
    const auto gegeben = [&] { return id; };
    if (!gezaehlt && platform::FileExists(pfad) && platform::GetFileId(pfad, id) &&
        (IstEigeneDatei(id.index, gegeben) || !ErstesMal(lauf.dateien, id.index, gegeben, true, pfad)))
      return Zug::Fertig;
    ZeileBeginnen(pfad);
    FehlerPause(u"Lesefehler! (Taste)...");
    return Zug::Fertig;
  }
  if (!gezaehlt) {
    bool neu = false;
    const auto id = [&] { return v.datei ? v.datei->Id() : *v.geschlossen; };
    const uint64_t index = v.datei ? v.datei->Index() : v.geschlossen->index;
    const bool idBillig = !v.datei || v.datei->IdKnown();
    const bool erkannt = OhneDateifehler([&] {
      neu = !IstEigeneDatei(index, id) && ErstesMal(lauf.dateien, index, id, idBillig, pfad);
    });
    if (erkannt && !neu) return Zug::Fertig;
    if (!erkannt) {
      ZeileBeginnen(pfad);
      FehlerPause(u"Lesefehler! (Taste)...");
      return Zug::Fertig;
    }
  }
  switch (v.schritt) {
    case FileStep::Unchanged:
      ZeileBeginnen(pfad);
      ++Belassen;
      KonWriteLn(u"Belassen!");
      Logliste->Add(Format(u"#%d: \"%s\"", {IntToStr(Belassen), WithoutControls(pfad)}));
      break;
    case FileStep::ReadFailed:
      ZeileBeginnen(pfad);
      FehlerPause(u"Lesefehler! (Taste)...");
      break;
    case FileStep::WriteFailed:
      ZeileBeginnen(pfad);
      FehlerPause(u"Schreibfehler! (Taste)...");
      break;
    case FileStep::Prepared: {
      const bool ersetzt = OhneDateifehler([&] { v.datei->CommitRewrite(); });
      if (!ersetzt && gestoert()) return Zug::Nochmal;
      ZeileBeginnen(pfad);
      // Outside the write guard: a console failure is no file error.
      if (ersetzt)
        KonWriteLn(u"Verändert!");
      else
        FehlerPause(u"Schreibfehler! (Taste)...");
      break;
    }
  }
  return Zug::Fertig;
}

// More files are worked on ahead of the walk than the cores can run at once,
// so that a file's flush overlaps the work on the next ones.
constexpr size_t kVoraus = 16;

// The workers of a run, kept from folder to folder.
std::unique_ptr<LookAhead<Vorarbeit>> vorlauf;

void VorlaufBeenden() { vorlauf.reset(); }

// Enough workers that the flushes of several files ahead overlap, which
// lets them share the file system's journal commits; none on one core.
size_t Helferzahl() {
  const int kerne = platform::ProcessorCount();
  return kerne > 1 ? size_t(std::min(2 * kerne, 8)) : 0;
}

// The files of one folder, in order, with the next ones worked on ahead.
void DateienBearbeiten(const std::vector<Text>& pfade) {
  if (pfade.empty()) return;
  // The first key query also sets up the terminal for keys: before any work
  // starts, so that an ending signal finds it in its walk state.
  if (AbbruchPruefen()) return;
  if (!vorlauf) vorlauf = std::make_unique<LookAhead<Vorarbeit>>(Helferzahl(), kVoraus);
  LookAhead<Vorarbeit>& voraus = *vorlauf;
  Angeheftet angeheftet;
  voraus.Start(pfade.size(), [&](size_t i) { return Vorbereiten(pfade[i], angeheftet, false); });
  // Nothing done ahead outlives this folder's list and pins.
  struct AmEnde {
    LookAhead<Vorarbeit>& voraus;
    ~AmEnde() { voraus.Halt(); }
  } amEnde{voraus};
  for (size_t i = 0; i < pfade.size(); ++i) {
    if (AbbruchPruefen()) break;
    Vorarbeit v = voraus.Take(i);
    if (v.amZug) v = Vorbereiten(pfade[i], angeheftet, true);
    // Another name of the same file pinned ahead: it goes, this one first.
    const bool angehalten = v.datei && angeheftet.Anzahl(v.datei->Index()) > 1;
    if (angehalten) voraus.Halt();
    const uint64_t kollisionen = v.datei ? angeheftet.Kollisionen(v.datei->Index()) : 0;
    const auto gestoert = [&] { return !angehalten && angeheftet.Kollisionen(v.datei->Index()) != kollisionen; };
    const bool wiederholt = DateiBearbeiten(pfade[i], v, false, gestoert) == Zug::Nochmal;
    if (wiederholt) {
      v = Vorarbeit{};
      voraus.Halt();
      Vorarbeit neu = Vorbereiten(pfade[i], angeheftet, true);
      DateiBearbeiten(pfade[i], neu, true, [] { return false; });
    }
    // Files may have changed during a key pause: what was done ahead is done again.
    if (Pausiert) voraus.Halt();
    if (angehalten || wiederholt || Pausiert) voraus.Resume();
    Pausiert = false;
  }
}

}  // namespace

namespace {

// The folder's files in order; returns its subfolders when asked for them.
std::vector<Text> OrdnerBearbeiten(const Text& pfad, bool mitUnterordnern) {
  // Leftovers of a killed run are settled before any file here is read.
  auto liste = platform::ListFolder(pfad, ExtractFileName(Indatei), mitUnterordnern);
  std::vector<Text> pfade;
  for (const Text& name : liste.files) {
    Text voll = pfad + name;
    if (!IstEigenerPfad(voll)) pfade.push_back(std::move(voll));
  }
  DateienBearbeiten(pfade);
  return std::move(liste.folders);
}

}  // namespace

void VerzeichnisBearbeiten(TextView Pfad) {
  LaufTiefe tiefe;
  OrdnerBearbeiten(Text(Pfad), false);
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

  const std::vector<Text> unterordner = OrdnerBearbeiten(pfad, true);
  if (Abgebrochen) return;
  for (const Text& name : unterordner) {
    if (AbbruchPruefen()) break;
    VerzeichnisRekursiv(pfad + name + Text(1, platform::PathDelimiter()));
  }
}

}  // namespace tw
