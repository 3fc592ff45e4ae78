// The exit-procedure list: procedures run last-registered-first when the
// program ends by itself.
#pragma once

namespace tw {

void AddExitProc(void (*proc)());
void RunExitProcs();

}  // namespace tw
