// Textwechsler: replaces one text by another in many files at once.
#include "TwKonsole/TwKonsole.h"
#include "TwUtils/TwUtils.h"
#include "Textwechsler/Textwechsler.h"
#include "platform/console.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  tw::platform::InitArguments(argc, argv);
  // Unit start-up in link order.
  tw::TwUtilsStart();
  tw::KonStart();
  int code = 0;
  try {
    if (tw::VersionGefragt()) {
      // Just the version, for scripts and package tools: no start-up transcript.
      tw::KonWriteLn(tw::KonBannerKopf(tw::kVersion));
    } else {
      code = tw::Hauptprogramm({&tw::ParameterAuswerten, &tw::Ausfuehren});
    }
  } catch (...) {
    // The failure report itself could not be written: nothing is left to say.
  }
  try {
    tw::platform::FlushOutput();
  } catch (...) {
    // Output that cannot be written any more has nowhere to be reported.
  }
  return code;
}
