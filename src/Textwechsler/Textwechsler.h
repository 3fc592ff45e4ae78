// The main program unit: run settings and state, the frame, the command line,
// the help screen, the run, and the replacement engine.
#pragma once

#include <cstdint>
#include <memory>

#include "rtl/string_list.h"
#include "rtl/text.h"

namespace tw::platform {
class PinnedFile;
}

namespace tw {

// Run settings.
extern Text Indatei;       // absolute folder, delimiter, file name or mask
extern Text Suchdatei;
extern Text Ersetzdatei;
extern Text Logdatei;
extern bool GrossKlein;          // match case
extern bool Unterverzeichnisse;  // include subfolders
extern Text Suchtext;
extern Text Ersetztext;

// Run state.
extern bool Abgebrochen;
extern int32_t Bearbeitet;  // files whose processing began
extern int32_t Belassen;    // files without an occurrence; numbers the log

// How the run ended, worst last; the value is the POSIX exit status.
enum class Ausgang : int {
  Erfolgreich = 0,    // finished, every file read and written
  NichtBegonnen = 1,  // command line refused, a text not loaded, failure report
  Dateifehler = 2,    // a file could not be read or written, or the log not saved
  Abbruch = 3,        // cancelled with Esc
};
// The worst outcome recorded so far (default Erfolgreich); a cancel is
// recorded by the frame from Abgebrochen when the run is over.
extern Ausgang Laufausgang;
// Records that an outcome applies; the worst one recorded stays.
void AusgangMelden(Ausgang ausgang);

// The two lists of a run; they exist only while Ausfuehren runs.
extern std::unique_ptr<TStringList> Arbeitsliste;
extern std::unique_ptr<TStringList> Logliste;

extern uint32_t AlterFehlermodus;

// "Nein"/"Ja" and "Ersetzdatei"/"Suchdatei", indexed by the Boolean.
TextView JaNein(bool b);
TextView DateiArt(bool IsSuchdatei);

// The program's version text.
inline constexpr char16_t kVersion[] = u"V1.11";

// Frame.
struct Hauptablauf {
  bool (*parameterAuswerten)();
  void (*ausfuehren)();
};
// The main block: error mode, exit procedure, defaults and banner, then the
// main sequence inside the guard that reports any escaping error. Returns the
// process exit code for the run's outcome (platform::ExitCode).
int Hauptprogramm(const Hauptablauf& ablauf);
void StandardwerteSetzen();
void FehlermodusWiederherstellen();
// Beep, an empty line, "<type name>: <message>" for whatever the guard caught.
void FehlerMelden(TextView typName, TextView meldung);

// Command line and help.
bool ParameterAuswerten();
// POSIX: true when "--version" is among the switches; the program then writes
// only the banner's first line and ends. Always false on Windows.
bool VersionGefragt();
void ZeigeHilfe(bool Piepton);

// Run.
void Ausfuehren();
void EinstellungenZeigen();
void Zusammenfassung();

// Engine.
bool TextLaden(bool IsSuchdatei, Text& text);
bool ErsetzeInListe();
// Builds the run's search from Suchtext, Ersetztext and GrossKlein (the byte
// scanner and the replacer); called once before a walk.
void PrepareSearch();
// The work on one pinned file that needs no console, so that it can run ahead
// of the walk on another thread: the byte scan, the first reading and, when the
// text holds an occurrence, the new content written ahead
// (PinnedFile::PrepareRewrite with a producer that reads the file a second
// time). The run's search must have been set up (PrepareSearch) on the main
// thread before. Prepared: the walk commits the rewrite (CommitRewrite).
enum class FileStep { Unchanged, ReadFailed, WriteFailed, Prepared };
FileStep PrepareFile(platform::PinnedFile& file);
void VerzeichnisBearbeiten(TextView Pfad);
void VerzeichnisRekursiv(TextView Pfad);

}  // namespace tw
