/*
 * Opens folder descriptors and keeps up to four of them, each under its absolute path text, in a
 * ring guarded by one mutex. RememberedFolder hands back a kept entry or falls through to
 * FreshFolder, which opens anew and overwrites the entry. Relative paths are opened each time and
 * never kept.
 */
#include "platform/posix_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tw::platform {

namespace {

// A few folders, for the few threads that pin files at once; a walk stays in
// one folder for all its files.
constexpr size_t kRemembered = 4;

struct Remembered {
  std::string path;
  FolderRef folder;
};

std::mutex lock;
Remembered remembered[kRemembered];
size_t next = 0;

FolderRef Open(const std::string& path) {
  auto folder = std::make_shared<OpenFolder>();
  folder->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  folder->lockable = folder->fd >= 0;
  // A folder that cannot be read is reopened with O_PATH and stays not lockable; any other failure
  // gives null with errno from open.
  if (folder->fd < 0 && errno == EACCES) folder->fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder->fd < 0) return nullptr;
  return folder;
}

void Remember(const std::string& path, const FolderRef& folder) {
  std::lock_guard<std::mutex> guard(lock);
  for (Remembered& r : remembered) {
    if (r.path == path) {
      r.folder = folder;
      return;
    }
  }
  // A path not yet kept takes the oldest slot, so a fifth new path overwrites the first; holders
  // of the dropped FolderRef keep their descriptor.
  remembered[next] = {path, folder};
  next = (next + 1) % kRemembered;
}

}  // namespace

OpenFolder::~OpenFolder() {
  if (fd >= 0) ::close(fd);
}

FolderRef RememberedFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return Open(path);
  {
    std::lock_guard<std::mutex> guard(lock);
    for (const Remembered& r : remembered)
      if (r.folder && r.path == path) return r.folder;
  }
  return FreshFolder(path);
}

FolderRef FreshFolder(const std::string& path) {
  FolderRef folder = Open(path);
  if (folder && !path.empty() && path[0] == '/') Remember(path, folder);
  return folder;
}

}  // namespace tw::platform
