#include "platform/posix_xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tw::platform {

namespace {

bool Unsupported(int err) { return err == ENOTSUP || err == ENOSYS; }

// The attribute names of a file; false on failure. A file system without
// extended attributes has none.
bool Names(int fd, std::vector<std::string>& names) {
  names.clear();
  std::string buf;
  for (;;) {
    ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) return Unsupported(errno);
    buf.resize(size_t(n));
    if (n == 0) return true;
    n = ::flistxattr(fd, buf.data(), buf.size());
    if (n < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (n < 0) return false;
    buf.resize(size_t(n));
    break;
  }
  for (size_t pos = 0; pos < buf.size();) {
    size_t end = buf.find('\0', pos);
    if (end == std::string::npos) end = buf.size();
    if (end > pos) names.push_back(buf.substr(pos, end - pos));
    pos = end + 1;
  }
  return true;
}

bool Value(int fd, const std::string& name, std::string& value) {
  for (;;) {
    ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (n < 0) return false;
    value.resize(size_t(n));
    if (n == 0) return true;
    n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0) return false;
    value.resize(size_t(n));
    return true;
  }
}

}  // namespace

bool CopyExtendedAttributes(int from, int to) {
  std::vector<std::string> wanted, present;
  if (!Names(from, wanted) || !Names(to, present)) return false;
  // A default ACL of the folder gives the new file an ACL the old one lacked.
  for (const auto& name : present) {
    bool keep = false;
    for (const auto& w : wanted) keep = keep || w == name;
    if (!keep && ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  std::string value;
  for (const auto& name : wanted) {
    if (!Value(from, name, value)) return false;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

}  // namespace tw::platform
