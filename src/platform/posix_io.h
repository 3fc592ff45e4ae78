// POSIX only: small pieces that the file routines share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/files.h"
#include "rtl/text.h"

namespace tw::platform {

inline std::string Native(TextView path) { return ToUtf8Escaped(path); }
Text ErrorText(int err);

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

bool PwriteFully(int fd, const char* data, size_t size, off_t offset);

// Writes what it receives from `start` on; throws EWriteError.
class FdSink : public ByteSink {
 public:
  FdSink(int fd, off_t start) : fd_(fd), offset_(start) {}
  void Write(const char* data, size_t size) override;
  off_t Offset() const { return offset_; }

 private:
  int fd_;
  off_t offset_;
};

// The name of a new temporary file beside the entry `name`:
// ".<name>.<random>.twtmp", within NAME_MAX.
std::string TemporaryNameFor(const std::string& name);

// The folder part of a native path ("." when there is none, "/" for the root).
std::string FolderOf(const std::string& path);

// renameat2 flags that the file system does not support.
bool ExchangeUnsupported(int err);

// 0666 less the umask: what a new file gets.
mode_t DefaultCreationMode();

inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace tw::platform
