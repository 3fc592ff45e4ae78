/*
 * Reports file and drive sizes through the platform layer as -1 on failure; the drive query sets
 * the error mode to fail critical errors and restores the old one.
 */
#include "TwDisk/TwDisk.h"

#include "platform/files.h"
#include "platform/system.h"

namespace tw {

int64_t DateiGroesse(TextView path) {
  if (path.empty()) return -1;
  auto entries = platform::FindEntries(platform::ExpandFileName(path), platform::kAttrAny);
  return entries.empty() ? -1 : entries.front().size;
}

int64_t LaufwerkGroesse(TextView path) {
  // The old mode comes back on every way out.
  struct ModusZurueck {
    uint32_t alt;
    ~ModusZurueck() { platform::SetErrorMode(alt); }
  } zurueck{platform::SetErrorMode(platform::kSemFailCriticalErrors)};
  return platform::DriveTotalSize(path);
}

bool LaufwerkBereit(TextView path) { return LaufwerkGroesse(path) > -1; }

}  // namespace tw
