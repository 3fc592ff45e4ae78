// POSIX only: read leases on the files that the walk works on, so that another
// program's open for writing is noticed (Linux leases; elsewhere none). Several
// files may be leased at once, from any thread.
#pragma once

namespace tw::platform {

enum class LeaseResult {
  Taken,           // held until ReleaseLease or ForgetLease; a break is recorded
  HeldForWriting,  // another program has the file open for writing
  NotGranted,      // no lease here (not the owner, no lease support, table full): go on
};

// Takes a read lease on `fd`. When another program opens the file for writing
// the lease is let go at once (the writer is not held up) and LeaseBroken(fd)
// turns true. The break signal is directed at the process, so it is handled
// on whichever thread runs.
LeaseResult TakeReadLease(int fd);
// Whether the lease on `fd` was broken since it was taken; false when `fd`
// holds none.
bool LeaseBroken(int fd);
// Lets the lease on `fd` go (before the program opens the file for writing
// itself).
void ReleaseLease(int fd);
// Forgets the lease of a descriptor that is about to be closed; the close
// ends the lease without a further call.
void ForgetLease(int fd);

}  // namespace tw::platform
