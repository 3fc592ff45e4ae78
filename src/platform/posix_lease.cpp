#include "platform/posix_lease.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tw::platform {

namespace {

// One slot per leased descriptor, read by the break signal's handler: only
// lock-free atomics, so the handler may interrupt any thread, also one that
// is filling a slot.
struct LeaseSlot {
  std::atomic<int> fd{-1};
  std::atomic<int> broken{0};
};
static_assert(std::atomic<int>::is_always_lock_free);

// More than a walk keeps pinned at once; beyond it files go without a lease.
constexpr int kSlots = 256;
LeaseSlot slots[kSlots];

int LeaseSignal() { return SIGRTMIN + 2; }

// The default action of the lease signal would end the process; and the
// other writer waits until the lease is let go, so let it go here.
void OnLeaseBreak(int, siginfo_t* info, void*) {
  const int saved = errno;
  if (info && info->si_fd >= 0) {
    for (LeaseSlot& slot : slots) {
      if (slot.fd.load() != info->si_fd) continue;
      slot.broken.store(1);
      ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    }
  }
  errno = saved;
}

bool InstallHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = &OnLeaseBreak;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(LeaseSignal(), &sa, nullptr) == 0;
}

LeaseSlot* SlotOf(int fd) {
  if (fd < 0) return nullptr;
  for (LeaseSlot& slot : slots)
    if (slot.fd.load() == fd) return &slot;
  return nullptr;
}

// Held by a marker while its flag is reset, so that no other thread's claim
// can reset the flag of a lease already taken.
LeaseSlot* ClaimSlot(int fd) {
  constexpr int kClaiming = -2;
  for (LeaseSlot& slot : slots) {
    int free = -1;
    if (slot.fd.load() != -1 || !slot.fd.compare_exchange_strong(free, kClaiming)) continue;
    slot.broken.store(0);
    slot.fd.store(fd);
    return &slot;
  }
  return nullptr;
}

}  // namespace

LeaseResult TakeReadLease(int fd) {
  static const bool installed = InstallHandler();
  if (!installed) return LeaseResult::NotGranted;
  LeaseSlot* slot = ClaimSlot(fd);
  if (!slot) return LeaseResult::NotGranted;
  if (::fcntl(fd, F_SETSIG, LeaseSignal()) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    // The lease sends its break to the thread that took it, which may be
    // gone by then; the process gets it (on the main thread it already does).
    static const pid_t process = ::getpid();
    thread_local const bool mainThread = ::gettid() == process;
    if (!mainThread) {
      struct f_owner_ex owner = {F_OWNER_PID, process};
      ::fcntl(fd, F_SETOWN_EX, &owner);
    }
    return LeaseResult::Taken;
  }
  const int err = errno;
  slot->fd.store(-1);
  // EACCES: not the owner and no CAP_LEASE; EINVAL: no leases on this file
  // system. Both mean working without one.
  return err == EAGAIN ? LeaseResult::HeldForWriting : LeaseResult::NotGranted;
}

bool LeaseBroken(int fd) {
  const LeaseSlot* slot = SlotOf(fd);
  return slot && slot->broken.load() != 0;
}

void ReleaseLease(int fd) {
  if (LeaseSlot* slot = SlotOf(fd)) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    slot->fd.store(-1);
  }
}

void ForgetLease(int fd) {
  if (LeaseSlot* slot = SlotOf(fd)) slot->fd.store(-1);
}

}  // namespace tw::platform
