/*
 * On INT, TERM, HUP or QUIT, restores the terminal, unlinks registered temporaries, reapplies a
 * pending mode, then re-raises the signal with its default action. Shared state is lock-free
 * atomics or sig_atomic_t, so the handler may read it while any thread writes. While a
 * TerminationDeferred lives, a signal caught on another thread is stored and delivered when the
 * last deferral ends.
 */
#include "platform/posix_signals.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace tw::platform {

namespace {

termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;

// Temporary files of rewrites prepared on any thread. A slot is filled
// while marked busy, so that the handler never reads a half-copied name.
enum : int { kFree, kFilling, kSet };
struct PendingSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kPendingSlots = 128;
PendingSlot pending[kPendingSlots];

volatile sig_atomic_t pendingAttributesFd = -1;
mode_t pendingAttributesMode = 0;
volatile sig_atomic_t attributesPending = 0;

std::atomic<int> deferring{0};
std::atomic<int> deferredSignal{0};

// Falls back to _exit with 128 plus the signal number only when the re-raised signal does not end
// the process.
[[noreturn]] void Terminate(int sig) {
  // Only async-signal-safe calls here.
  if (terminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  for (PendingSlot& slot : pending)
    if (slot.state.load() == kSet) ::unlink(slot.path);
  if (attributesPending) ::fchmod(pendingAttributesFd, pendingAttributesMode);
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void OnTerminate(int sig) {
  if (deferring.load() > 0) {
    deferredSignal.store(sig);
    // The deferral may have ended meanwhile without seeing this signal.
    if (deferring.load() > 0) return;
    // The deferral may have ended meanwhile; the exchange to 0 lets either this handler or the
    // destructor take the stored signal, never both.
    sig = deferredSignal.exchange(0);
    if (sig == 0) return;
  }
  Terminate(sig);
}

}  // namespace

void RememberTerminal(const termios& saved) {
  savedTerminal = saved;
  terminalSaved = 1;
}

void RestoreTerminal() {
  if (terminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

int AddPendingTemporary(const char* path) {
  // A longer path would overflow the slot, so it gets -1, as when all 128 slots are busy.
  if (!path || std::strlen(path) > PATH_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = kFree;
    if (!pending[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::strcpy(pending[i].path, path);
    pending[i].state.store(kSet);
    return i;
  }
  return -1;
}

void RemovePendingTemporary(int slot) {
  if (slot >= 0 && slot < kPendingSlots) pending[slot].state.store(kFree);
}

void SetPendingAttributes(int fd, mode_t mode) {
  // The flag drops first, so the handler never pairs a new descriptor with an old mode; a negative
  // fd only clears it.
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

// The calling thread blocks the signals; another thread that takes one
// leaves it to the last deferral's end.
TerminationDeferred::TerminationDeferred() {
  deferring.fetch_add(1);
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

TerminationDeferred::~TerminationDeferred() {
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  // fetch_sub returns the previous count, so only the end of the last deferral delivers a stored
  // signal.
  if (deferring.fetch_sub(1) == 1) {
    const int sig = deferredSignal.exchange(0);
    if (sig != 0) Terminate(sig);
  }
}

}  // namespace tw::platform
