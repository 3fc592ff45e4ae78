/*
 * Runs one replacement pass: it prints the settings, creates the work and log lists, loads the
 * search and replacement texts, and walks the start directory, recursively when Unterverzeichnisse
 * is set. It then saves the log of unchanged files and prints a summary. A ListenFreigabe inside
 * the inner block frees both lists whenever that block is left, so Zusammenfassung runs with the
 * lists already gone and reads only the counters Bearbeitet, Belassen and Abgebrochen.
 */
#include "TwKonsole/TwKonsole.h"
#include "Textwechsler/Textwechsler.h"
#include "platform/console.h"
#include "platform/files.h"
#include "rtl/paths.h"

namespace tw {

// Each path is passed through WithoutControls, so control characters in a name cannot disturb the
// console output.
void EinstellungenZeigen() {
  KonWriteLn(Format(u"Indatei: \"%s\"", {WithoutControls(Indatei)}));
  KonWriteLn(Format(u"Suchdatei: \"%s\"", {WithoutControls(Suchdatei)}));
  KonWriteLn(Format(u"Ersetzdatei: \"%s\"", {WithoutControls(Ersetzdatei)}));
  KonWriteLn(Format(u"Logdatei: \"%s\"", {WithoutControls(Logdatei)}));
  KonWriteLn(Format(u"Groß-/Kleinschreibung beachten: %s", {JaNein(GrossKlein)}));
  KonWriteLn(Format(u"Unterverzeichnisse: %s", {JaNein(Unterverzeichnisse)}));
  KonWriteLn();
}

// Plurals are built piece by piece: Bearbeitet 1, Belassen 0 prints "Von 1 Datei wurden 0 nicht
// geändert!", and Bearbeitet 3, Belassen 1 prints "Von 3 Dateien wurde 1 nicht geändert!".
void Zusammenfassung() {
  if (Bearbeitet == 0) KonWriteLn();
  KonWriteLn();
  if (Abgebrochen) KonWriteLn(u"Es wurde durch den Benutzer abgebrochen!");
  // With no file processed there are no counts to report, so a beep and a message take their
  // place.
  if (Bearbeitet == 0) {
    platform::MessageBeep();
    KonWriteLn(u"Es wurden keine entsprechenden Dateien gefunden!");
  } else {
    KonWrite(Format(u"Von %s Datei", {GroupDigits(Bearbeitet)}));
    if (Bearbeitet != 1) KonWrite(u"en");
    KonWrite(u" wurde");
    if (Belassen != 1) KonWrite(u"n");
    KonWrite(Format(u" %s nicht geändert!", {GroupDigits(Belassen)}));
  }
  KonWriteLn();
}

namespace {

// Frees both lists on every way out of the run.
struct ListenFreigabe {
  // Runs when the inner block of Ausfuehren ends, whether by the early return after a failed
  // TextLaden, by an exception or normally.
  ~ListenFreigabe() {
    Arbeitsliste.reset();
    Logliste.reset();
  }
};

void LogdateiSpeichern() {
  KonWrite(Format(u"Speichere Logdatei \"%s\"...", {WithoutControls(Logdatei)}));
  // Only the file's own failures belong to the log; a console that cannot be
  // written ends the run through the failure report.
  bool gespeichert = true;
  // The attribute clearing sits inside the try, so a failure there is reported the same way as a
  // failed save.
  try {
    platform::ClearAttributes(Logdatei);
    // The log keeps a stand-in for a character its code page lacks.
    Logliste->SaveToFile(Logdatei, Unmappable::Replace);
  } catch (...) {
    // catch (...) takes any exception from clearing or saving; the console writes stay outside the
    // try, so their failures still propagate.
    gespeichert = false;
  }
  if (gespeichert) {
    KonWriteLn(u"OK.");
    return;
  }
  // Records Dateifehler, which replaces the run's outcome only when it ranks higher.
  AusgangMelden(Ausgang::Dateifehler);
  platform::MessageBeep();
  KonWriteLn(u"Fehler!");
  KonWriteLn(Format(u"Die Logdatei \"%s\" konnte nicht erstellt werden!", {WithoutControls(Logdatei)}));
}

}  // namespace

void Ausfuehren() {
  EinstellungenZeigen();
  Arbeitsliste = std::make_unique<TStringList>();
  Logliste = std::make_unique<TStringList>();
  {
    ListenFreigabe freigabe;
    // Because of the short-circuit, Ersetztext is not loaded when Suchtext fails; the return then
    // skips both the file walk and Zusammenfassung.
    if (!TextLaden(true, Suchtext) || !TextLaden(false, Ersetztext)) {
      AusgangMelden(Ausgang::NichtBegonnen);
      return;
    }
    Logliste->Add(u"Nicht veränderte Dateien:");
    Logliste->Add(u"");
    KonWrite(u"Suche Dateien...");
    // The walk starts in the directory part of Indatei, with a trailing delimiter added.
    const Text start = IncludeTrailingPathDelimiter(ExtractFilePath(Indatei));
    if (Unterverzeichnisse)
      VerzeichnisRekursiv(start);
    else
      VerzeichnisBearbeiten(start);
    KonWriteLn();
    // Keeps the log from ending at its header when every processed file was changed.
    if (Belassen == 0) Logliste->Add(u"(Keine)");
    LogdateiSpeichern();
  }
  // Runs after the block, so the lists have already been freed.
  Zusammenfassung();
}

}  // namespace tw
