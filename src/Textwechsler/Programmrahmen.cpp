/*
 * Runs the program's frame. Hauptprogramm sets the critical-error mode and registers its restore
 * as an exit procedure, then resets every setting and writes the banner. It runs the two steps of
 * the given Hauptablauf inside one guard. Anything that escapes is recorded as NichtBegonnen and
 * reported in one line, and the exit code comes from the worst outcome recorded.
 */
#include <exception>
#include <new>

#include "TwKonsole/TwKonsole.h"
#include "Textwechsler/Textwechsler.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "rtl/errors.h"
#include "rtl/exit_procs.h"
#include "rtl/paths.h"

namespace tw {

namespace {

constexpr char16_t kJahre[] = u"2026";

}  // namespace

void FehlermodusWiederherstellen() { platform::SetErrorMode(AlterFehlermodus); }

void StandardwerteSetzen() {
  Abgebrochen = false;
  Unterverzeichnisse = false;
  Bearbeitet = 0;
  Belassen = 0;
  Indatei.clear();
  Laufausgang = Ausgang::Erfolgreich;
  const Text ordner = platform::DefaultFilesFolder();
  Suchdatei = ordner + u"Suchen.txt";
  Ersetzdatei = ordner + u"Ersetzen.txt";
  // E.g. a program file "tw.exe" gives "tw.log".
  Logdatei = ordner + ChangeFileExt(ExtractFileName(platform::ProgramPath()), u".log");
  Suchtext.clear();
  Ersetztext.clear();
  GrossKlein = false;

  KonWriteLn();
  KonBanner(kJahre, kVersion);
  KonWriteLn();
}

void FehlerMelden(TextView typName, TextView meldung) {
  platform::MessageBeep();
  KonWriteLn();
  KonWriteLn(Text(typName) + u": " + Text(meldung));
}

namespace {

// The failure report for whatever escaped the main sequence.
void Fehlerbericht(std::exception_ptr fehler) {
  // Rethrowing lets each catch pick the exception's type; any other type escapes to the outer
  // handler and is not reported.
  try {
    std::rethrow_exception(fehler);
  } catch (const Exception& e) {
    FehlerMelden(e.ClassName(), e.Message());
  } catch (const std::bad_alloc&) {
    FehlerMelden(u"EOutOfMemory", u"Zu wenig Arbeitsspeicher");
  } catch (const std::exception& e) {
    FehlerMelden(u"Exception", FromUtf8Escaped(e.what()));
  }
}

}  // namespace

int Hauptprogramm(const Hauptablauf& ablauf) {
  try {
    AlterFehlermodus = platform::SetErrorMode(platform::kSemFailCriticalErrors);
    AddExitProc(&FehlermodusWiederherstellen);
    StandardwerteSetzen();
    if (ablauf.parameterAuswerten()) ablauf.ausfuehren();
  } catch (...) {
    // Recorded before the report, so a report that cannot be written still ends as not begun; a
    // worse outcome recorded earlier stays.
    AusgangMelden(Ausgang::NichtBegonnen);
    try {
      Fehlerbericht(std::current_exception());
    } catch (...) {
      // The report itself could not be written: nothing is left to say.
    }
  }
  if (Abgebrochen) AusgangMelden(Ausgang::Abbruch);
  RunExitProcs();
  return platform::ExitCode(int(Laufausgang));
}

}  // namespace tw
