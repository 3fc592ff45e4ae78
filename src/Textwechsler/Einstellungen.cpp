/*
 * Holds the run's shared state as namespace globals: the settings, the loaded texts, the counters,
 * the outcome and both lists.
 */
#include "Textwechsler/Textwechsler.h"

namespace tw {

Text Indatei;
Text Suchdatei;
Text Ersetzdatei;
Text Logdatei;
bool GrossKlein = false;
bool Unterverzeichnisse = false;
Text Suchtext;
Text Ersetztext;

bool Abgebrochen = false;
int32_t Bearbeitet = 0;
int32_t Belassen = 0;

Ausgang Laufausgang = Ausgang::Erfolgreich;

// Keeps the outcome whose enum value is highest, whatever order the reports arrive in.
void AusgangMelden(Ausgang ausgang) {
  if (int(ausgang) > int(Laufausgang)) Laufausgang = ausgang;
}

std::unique_ptr<TStringList> Arbeitsliste;
std::unique_ptr<TStringList> Logliste;

uint32_t AlterFehlermodus = 0;

TextView JaNein(bool b) { return b ? u"Ja" : u"Nein"; }
TextView DateiArt(bool IsSuchdatei) { return IsSuchdatei ? u"Suchdatei" : u"Ersetzdatei"; }

}  // namespace tw
