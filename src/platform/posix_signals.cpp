#include "platform/posix_signals.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace tw::platform {

namespace {

termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;
char pendingTemporary[PATH_MAX + 1];
volatile sig_atomic_t temporaryPending = 0;
volatile sig_atomic_t pendingAttributesFd = -1;
mode_t pendingAttributesMode = 0;
volatile sig_atomic_t attributesPending = 0;

void OnTerminate(int sig) {
  // Only async-signal-safe calls here.
  if (terminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  if (temporaryPending) ::unlink(pendingTemporary);
  if (attributesPending) ::fchmod(pendingAttributesFd, pendingAttributesMode);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void RememberTerminal(const termios& saved) {
  savedTerminal = saved;
  terminalSaved = 1;
}

void RestoreTerminal() {
  if (terminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void SetPendingTemporary(const char* path) {
  temporaryPending = 0;
  if (path && std::strlen(path) <= PATH_MAX) {
    std::strcpy(pendingTemporary, path);
    temporaryPending = 1;
  }
}

void SetPendingAttributes(int fd, mode_t mode) {
  attributesPending = 0;
  if (fd >= 0) {
    pendingAttributesFd = fd;
    pendingAttributesMode = mode;
    attributesPending = 1;
  }
}

void InstallTerminationCleanup() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &OnTerminate;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tw::platform
