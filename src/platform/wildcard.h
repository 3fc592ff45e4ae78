// Wildcard matching of file names as the Windows directory search does it:
// case ignored, "*" any run, "?" one character, "*.*" every name.
#pragma once

#include "rtl/text.h"

namespace tw::platform {

bool WildcardMatch(TextView mask, TextView name);

}  // namespace tw::platform
