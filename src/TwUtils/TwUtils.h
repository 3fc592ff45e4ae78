// Process-wide date names of the class library and their one-time adjustment
// at start-up. The program formats no dates; nothing shows them.
#pragma once

#include <array>

#include "rtl/text.h"

namespace tw {

struct TFormatSettings {
  std::array<Text, 7> ShortDayNames;
  std::array<Text, 12> ShortMonthNames;
  std::array<Text, 12> LongMonthNames;
};

// The system's German date names.
extern TFormatSettings FormatSettings;

// Short day names lose a final "."; "JAN"/"MRZ" short months become
// "Jän"/"Mär"; the first long month "JANUAR" becomes "Jänner".
void DatumsnamenAnpassen(TFormatSettings& fs);
// Unit start-up: adjusts FormatSettings once.
void TwUtilsStart();

}  // namespace tw
