// The program's own work files beside a target: the temporary file of a
// rewrite and the journal of an in-place write. Both are locked by the
// instance that made them while it lives, so another run never takes them.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/files.h"
#include "rtl/text.h"

namespace tw::platform {

// True for names of temporary files and journals: never data, so never
// matched by a mask, counted or logged. Temporary files: "." (Windows "~"),
// the target's name (shortened to keep within 255), ".", 8 random letters or
// digits, ".twtmp"; journals: ".twjournal." and 8 random letters or digits.
bool IsWorkFileName(TextView name);

// Before a folder's files are read: completes the in-place writes that a
// killed run left journaled in it (a journal with its commit mark is written
// again over its target if the target's identity still matches; one without
// is dropped, its target was never touched) and removes leftover temporary
// files, leaving alone those that a running instance still holds. POSIX:
// journals only when owned by the running user; temporary files also of other
// owners when running as root (a rewrite carries the target's owner over to
// its temporary file). Windows: whatever the running user may open for
// deleting. `folder` ends in a delimiter. Never throws.
void RecoverFolder(TextView folder);

// Creates and locks a new temporary file for a rewrite of the entry `name` in
// `folder` (a full folder path ending in a delimiter). Returns the open,
// writable handle (POSIX descriptor / Windows HANDLE) and sets `tempPath` to
// its full path. Closing the handle releases the lock. Throws EFCreateError.
intptr_t CreateTemporaryFile(TextView folder, TextView name, Text& tempPath);

// Writes new content over the open file `file` (the entry `name` in `folder`,
// opened for reading and writing) in place, so that a kill at any moment
// leaves it whole after the next RecoverFolder: the new content is complete
// and flushed in a journal beside it before the first byte of the file
// changes, and catchable signals (Windows: console control events) wait until
// the write is done. Throws EFCreateError when `name` in `folder` is not that
// file or no journal can be made; EWriteError otherwise. After a throw the
// file holds its old content and no journal remains, except when even
// putting the old bytes back failed: then the journal stays, and the next
// RecoverFolder completes the new content.
void WriteInPlaceJournaled(TextView folder, TextView name, intptr_t file,
                           const std::function<void(ByteSink&)>& produce);

// An existing file opened for reading and writing, as WriteInPlaceJournaled
// takes it (links followed); -1 when it cannot be opened. Closed by
// CloseFileHandle.
intptr_t OpenFileForUpdate(TextView path);
void CloseFileHandle(intptr_t file);

}  // namespace tw::platform
