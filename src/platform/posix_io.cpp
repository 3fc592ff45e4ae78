/*
 * Small POSIX helpers: descriptor ownership, positional writes behind a ByteSink that throws
 * EWriteError, temporary and folder names derived from a path, and the default creation mode.
 */
#include "platform/posix_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/work_file_format.h"
#include "rtl/errors.h"

namespace tw::platform {

Text ErrorText(int err) { return FromUtf8Escaped(std::strerror(err)); }

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

// Repeats pwrite until every byte is out, moving data and offset by each partial count; EINTR
// retries, and any other error returns false with errno left set.
bool PwriteFully(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
    offset += n;
  }
  return true;
}

void FdSink::Write(const char* data, size_t size) {
  if (!PwriteFully(fd_, data, size, offset_)) {
    int err = errno;
    throw EWriteError(ErrorText(err));
  }
  offset_ += off_t(size);
}

std::string TemporaryNameFor(const std::string& name) {
  return "." + name.substr(0, 200) + "." + ToUtf8Escaped(work_format::RandomPart()) + ".twtmp";
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // For example, "a/b" gives "a", "/b" gives "/" and "b" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool ExchangeUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

mode_t DefaultCreationMode() {
  // umask can only be read by setting it, so it is set to 0 and put back; with mask 022 the result
  // is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mode_t(0666) & ~mask;
}

}  // namespace tw::platform
