// POSIX only: what must be undone when a signal ends the process (the
// terminal mode, a half-written temporary file).
#pragma once

#include <sys/types.h>
#include <termios.h>

namespace tw::platform {

void RememberTerminal(const termios& saved);
void RestoreTerminal();
// Names the temporary file that a termination must remove (nullptr: none).
void SetPendingTemporary(const char* path);
// Names the open file whose lifted permission bits a termination must put
// back through its descriptor (-1: none).
void SetPendingAttributes(int fd, mode_t mode);
// SIGINT, SIGTERM, SIGHUP and SIGQUIT restore and clean up, then end the process as
// the signal would; SIGPIPE is ignored so a closed pipe becomes a write error.
void InstallTerminationCleanup();

}  // namespace tw::platform
