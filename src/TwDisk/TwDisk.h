// File size and drive readiness. None of these writes anything or throws for a
// missing file or drive: failure is -1 or false.
#pragma once

#include <cstdint>

#include "rtl/text.h"

namespace tw {

// Size in bytes of the first entry matching the path (wildcards allowed in
// its last part), or -1.
int64_t DateiGroesse(TextView path);
// Total size in bytes of the drive (file system) that holds the path, or -1;
// never prompts the user.
int64_t LaufwerkGroesse(TextView path);
// True when LaufwerkGroesse is greater than -1.
bool LaufwerkBereit(TextView path);

}  // namespace tw
