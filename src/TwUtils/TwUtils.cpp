/*
 * Holds the process-wide date names and rewrites some of them once at start-up.
 */
#include "TwUtils/TwUtils.h"

namespace tw {

TFormatSettings FormatSettings = {
    {u"So.", u"Mo.", u"Di.", u"Mi.", u"Do.", u"Fr.", u"Sa."},
    {u"Jan", u"Feb", u"Mrz", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov",
     u"Dez"},
    {u"Januar", u"Februar", u"März", u"April", u"Mai", u"Juni", u"Juli", u"August",
     u"September", u"Oktober", u"November", u"Dezember"},
};

void DatumsnamenAnpassen(TFormatSettings& fs) {
  for (Text& tag : fs.ShortDayNames)
    if (!tag.empty() && tag.back() == u'.') tag.pop_back();
  for (Text& monat : fs.ShortMonthNames) {
    // Comparing upper-cased forms makes the match ignore case, so "jan" and "MRZ" both match.
    Text gross = AnsiUpperCase(monat);
    if (gross == u"JAN") monat = u"Jän";
    else if (gross == u"MRZ") monat = u"Mär";
  }
  for (Text& monat : fs.LongMonthNames) {
    if (AnsiUpperCase(monat) == u"JANUAR") {
      monat = u"Jänner";
      break;
    }
  }
}

void TwUtilsStart() { DatumsnamenAnpassen(FormatSettings); }

}  // namespace tw
