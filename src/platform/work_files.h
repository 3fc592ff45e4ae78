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
// matched by a mask, counted or logged.
bool IsWorkFileName(TextView name);

// Before a folder's files are read: completes (or undoes) the in-place writes
// that a killed run left journaled in it and removes leftover temporary files,
// leaving alone those that a running instance still holds. Never throws.
void RecoverFolder(TextView folder);

// Creates and locks a new temporary file for a rewrite of the entry `name` in
// `folder` (a full folder path ending in a delimiter). Returns the open,
// writable handle (POSIX descriptor / Windows HANDLE) and sets `tempPath` to
// its full path. Throws EFCreateError.
intptr_t CreateTemporaryFile(TextView folder, TextView name, Text& tempPath);

// Writes new content over the open, writable file `file` (the entry `name` in
// `folder`) in place, so that a kill at any moment leaves it whole after the
// next RecoverFolder: the new content is complete and flushed in a journal
// beside it before the first byte of the file changes, and catchable signals
// wait until the write is done. Throws EFCreateError/EWriteError; the file then
// holds its old content and no journal remains.
void WriteInPlaceJournaled(TextView folder, TextView name, intptr_t file,
                           const std::function<void(ByteSink&)>& produce);

}  // namespace tw::platform
