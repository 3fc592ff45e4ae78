// POSIX only: what must be undone when a signal ends the process (the
// terminal mode, half-written temporary files), from whichever thread the
// signal lands on.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

namespace tw::platform {

void RememberTerminal(const termios& saved);
void RestoreTerminal();
// Names a temporary file that a termination must remove, from any thread.
// Returns its slot for RemovePendingTemporary; -1 when all slots are taken
// (the file then waits for the next run over its folder).
int AddPendingTemporary(const char* path);
// Takes the file of `slot` off the list (-1: nothing).
void RemovePendingTemporary(int slot);
// Names the open file whose lifted permission bits a termination must put
// back through its descriptor (-1: none). One at a time: only the main
// thread's commit of an in-place write lifts them.
void SetPendingAttributes(int fd, mode_t mode);
// SIGINT, SIGTERM, SIGHUP and SIGQUIT restore and clean up, then end the process as
// the signal would; SIGPIPE is ignored so a closed pipe becomes a write error.
void InstallTerminationCleanup();

// While one lives, the ending signals wait, whichever thread they reach; one
// that came meanwhile ends the process when the last one goes.
class TerminationDeferred {
 public:
  TerminationDeferred();
  ~TerminationDeferred();
  TerminationDeferred(const TerminationDeferred&) = delete;
  TerminationDeferred& operator=(const TerminationDeferred&) = delete;

 private:
  sigset_t old_;
};

}  // namespace tw::platform
