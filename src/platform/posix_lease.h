// POSIX only: a read lease on the file that the walk works on, so that another
// program's open for writing is noticed (Linux leases; elsewhere none).
#pragma once

namespace tw::platform {

enum class LeaseResult {
  Taken,           // held until ReleaseLease; a break is recorded
  HeldForWriting,  // another program has the file open for writing
  NotGranted,      // no lease here (not the owner, no lease support): go on
};

// Takes a read lease on `fd`. When another program opens the file for writing
// the lease is let go at once (the writer is not held up) and LeaseBroken
// turns true. One lease at a time.
LeaseResult TakeReadLease(int fd);
// Whether the lease taken last was broken since.
bool LeaseBroken();
// Lets the lease go, if one is held; LeaseBroken keeps its answer.
void ReleaseLease();

}  // namespace tw::platform
