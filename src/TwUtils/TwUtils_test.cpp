/*
 * Runs DatumsnamenAnpassen on copies of the German default names and on unusual spellings,
 * comparing all three name arrays. It then checks that start-up adjusts the process-wide
 * FormatSettings.
 */
#include "TwUtils/TwUtils.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// These match the initial values of the global FormatSettings, so the first case mirrors what
// start-up sees.
TFormatSettings Deutsch() {
  return {
      {u"So.", u"Mo.", u"Di.", u"Mi.", u"Do.", u"Fr.", u"Sa."},
      {u"Jan", u"Feb", u"Mrz", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov",
       u"Dez"},
      {u"Januar", u"Februar", u"M\u00E4rz", u"April", u"Mai", u"Juni", u"Juli", u"August",
       u"September", u"Oktober", u"November", u"Dezember"},
  };
}

TEST(DatumsnamenAnpassen, AdjustsTheGermanNames) {
  const struct {
    const char* name;
    TFormatSettings in, out;
  } cases[] = {
      {"German defaults",
       Deutsch(),
       {{u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"},
        {u"J\u00E4n", u"Feb", u"M\u00E4r", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt",
         u"Nov", u"Dez"},
        {u"J\u00E4nner", u"Februar", u"M\u00E4rz", u"April", u"Mai", u"Juni", u"Juli", u"August",
         u"September", u"Oktober", u"November", u"Dezember"}}},
      // Every short month matches whatever its case; only the first long
      // "JANUAR" changes; a day name loses one "." and only at its end.
      {"other spellings",
       {{u"So..", u".", u"", u"M.i", u"Do", u"Fr.", u"Sa."},
        {u"JAN", u"jan", u"mrz", u"MRZ", u"Jan.", u"J\u00E4n", u"Mar", u"Jun", u"Jul", u"Aug",
         u"Sep", u"Okt"},
        {u"Februar", u"JANUAR", u"Januar", u"januar", u"Jan", u"Juni", u"Juli", u"August",
         u"September", u"Oktober", u"November", u"Dezember"}},
       {{u"So.", u"", u"", u"M.i", u"Do", u"Fr", u"Sa"},
        {u"J\u00E4n", u"J\u00E4n", u"M\u00E4r", u"M\u00E4r", u"Jan.", u"J\u00E4n", u"Mar", u"Jun",
         u"Jul", u"Aug", u"Sep", u"Okt"},
        {u"Februar", u"J\u00E4nner", u"Januar", u"januar", u"Jan", u"Juni", u"Juli", u"August",
         u"September", u"Oktober", u"November", u"Dezember"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on a copy, so the table rows stay unchanged.
    TFormatSettings fs = c.in;
    DatumsnamenAnpassen(fs);
    EXPECT_EQ(fs.ShortDayNames, c.out.ShortDayNames);
    EXPECT_EQ(fs.ShortMonthNames, c.out.ShortMonthNames);
    EXPECT_EQ(fs.LongMonthNames, c.out.LongMonthNames);
  }
}

TEST(DatumsnamenAnpassen, StartUpAdjustsTheProcessWideNames) {
  // A second run changes nothing, because "So" has no dot left and "Jän" and "Jänner" no longer
  // match. These checks therefore hold whether or not start-up already ran in this process.
  TwUtilsStart();
  EXPECT_EQ(FormatSettings.ShortDayNames[0], u"So");
  EXPECT_EQ(FormatSettings.ShortMonthNames[0], u"J\u00E4n");
  EXPECT_EQ(FormatSettings.ShortMonthNames[2], u"M\u00E4r");
  EXPECT_EQ(FormatSettings.LongMonthNames[0], u"J\u00E4nner");
  // The second long name shows that only the January entry is rewritten.
  EXPECT_EQ(FormatSettings.LongMonthNames[1], u"Februar");
}

}  // namespace
}  // namespace tw
