// Path routines of the class library, on the platform's path syntax.
#pragma once

#include "rtl/text.h"

namespace tw {

// Everything up to and including the last path delimiter or drive colon.
Text ExtractFilePath(TextView path);
// Everything after the last path delimiter or drive colon.
Text ExtractFileName(TextView path);
// The file name's part from its last "." on replaced by ext; appended when
// the name has no ".".
Text ChangeFileExt(TextView path, TextView ext);
// The path with a path delimiter at its end (unchanged when it has one).
Text IncludeTrailingPathDelimiter(TextView path);

}  // namespace tw
