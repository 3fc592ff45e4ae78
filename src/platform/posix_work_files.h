// POSIX only: the work-file calls that take an open folder descriptor, for
// callers that hold their folder already.
#pragma once

#include <string>

namespace tw::platform {

// CreateTemporaryFile for the entry `name` in the open folder `dirFd`;
// `lockable` when the descriptor is no O_PATH one and can take the folder
// lock. Returns the locked, writable descriptor and sets `created` to the
// new name; -1 with errno on failure.
int CreateTemporaryIn(int dirFd, bool lockable, const std::string& name, std::string& created);

}  // namespace tw::platform
