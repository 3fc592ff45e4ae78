// POSIX only: open folder descriptors shared by the files of one folder, so
// that pinning the next file there needs no further open. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace tw::platform {

// An open folder; O_PATH (not lockable) only when it cannot be read.
struct OpenFolder {
  int fd = -1;
  bool lockable = false;
  // The folder lock belongs to the descriptor, which threads share: held
  // while one of them makes a work file here, so that another's unlock
  // cannot end it early.
  mutable std::mutex making;
  OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();
};
using FolderRef = std::shared_ptr<const OpenFolder>;

// The folder at `path`: for an absolute path the one that was opened last
// for that path text, if it is still remembered, else newly opened. It may
// since have been moved or replaced: callers check what they find in it.
// Null with errno when it cannot be opened.
FolderRef RememberedFolder(const std::string& path);
// The folder at `path` opened anew, replacing what was remembered for it.
FolderRef FreshFolder(const std::string& path);

}  // namespace tw::platform
