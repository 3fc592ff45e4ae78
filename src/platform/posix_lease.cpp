#include "platform/posix_lease.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

namespace tw::platform {

namespace {

volatile sig_atomic_t leasedFd = -1;
volatile sig_atomic_t broken = 0;

int LeaseSignal() { return SIGRTMIN + 2; }

// The default action of the lease signal would end the process; and the
// other writer waits until the lease is let go, so let it go here.
void OnLeaseBreak(int, siginfo_t* info, void*) {
  const int saved = errno;
  const int fd = leasedFd;
  if (fd >= 0 && info && info->si_fd == fd) {
    broken = 1;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    leasedFd = -1;
  }
  errno = saved;
}

bool InstallHandler() {
  static bool installed = false;
  if (installed) return true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = &OnLeaseBreak;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  installed = ::sigaction(LeaseSignal(), &sa, nullptr) == 0;
  return installed;
}

}  // namespace

LeaseResult TakeReadLease(int fd) {
  broken = 0;
  if (leasedFd >= 0 || !InstallHandler()) return LeaseResult::NotGranted;
  if (::fcntl(fd, F_SETSIG, LeaseSignal()) != 0) return LeaseResult::NotGranted;
  leasedFd = fd;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return LeaseResult::Taken;
  const int err = errno;
  leasedFd = -1;
  // EACCES: not the owner and no CAP_LEASE; EINVAL: no leases on this file
  // system. Both mean working without one.
  return err == EAGAIN ? LeaseResult::HeldForWriting : LeaseResult::NotGranted;
}

bool LeaseBroken() { return broken != 0; }

void ReleaseLease() {
  const int fd = leasedFd;
  leasedFd = -1;
  if (fd >= 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

}  // namespace tw::platform
