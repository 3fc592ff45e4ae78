// The file system on POSIX: names are bytes, carried through UTF-16 with lone
// surrogates for bytes that are not valid UTF-8.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_signals.h"
#include "platform/wildcard.h"
#include "platform/work_files.h"
#include "rtl/errors.h"
#include "rtl/paths.h"

namespace tw::platform {

namespace {

std::string Native(TextView path) { return ToUtf8Escaped(path); }

Text ErrorText(int err) { return FromUtf8Escaped(std::strerror(err)); }

Text CurrentFolder() {
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) return u"/";
  buf.resize(std::strlen(buf.c_str()));
  return FromUtf8Escaped(buf);
}

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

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

class FdSink : public ByteSink {
 public:
  FdSink(int fd, off_t start) : fd_(fd), offset_(start) {}
  void Write(const char* data, size_t size) override {
    if (!PwriteFully(fd_, data, size, offset_)) {
      int err = errno;
      throw EWriteError(ErrorText(err));
    }
    offset_ += off_t(size);
  }
  off_t Offset() const { return offset_; }

 private:
  int fd_;
  off_t offset_;
};

mode_t DefaultCreationMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mode_t(0666) & ~mask;
}

// Opens an existing file for writing, also when it is write-protected for its
// owner: the owner's write bit is added for the open alone (a descriptor keeps
// its access), and a terminating signal meanwhile puts the old bits back.
int OpenForWritingInPlace(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return -1;
  const mode_t mode = st.st_mode & 07777;
  if (mode & S_IWUSR) return ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  SetPendingAttributes(target.c_str(), mode);
  ::chmod(target.c_str(), mode | S_IWUSR);
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  int err = errno;
  ::chmod(target.c_str(), mode);
  SetPendingAttributes(nullptr, 0);
  errno = err;
  return fd;
}

// Writes the new content over a hard-linked file in place, journaled.
void RewriteInPlace(const std::string& target, const std::function<void(ByteSink&)>& produce) {
  Fd out(OpenForWritingInPlace(target));
  if (out.fd < 0) throw EFCreateError(ErrorText(errno));
  const Text path = FromUtf8Escaped(target);
  WriteInPlaceJournaled(ExtractFilePath(path), ExtractFileName(path), out.fd, produce);
}

Text NearestExistingFolder(TextView expandedPath) {
  Text folder = ExtractFilePath(expandedPath);
  for (;;) {
    if (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    if (folder.empty()) return u"/";
    struct stat st;
    if (::stat(Native(folder).c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return folder;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // A folder that exists but cannot be asked: this is the one to report.
      return folder;
    }
    if (folder == u"/") return folder;
    size_t slash = folder.rfind(u'/');
    folder = slash == 0 ? Text(u"/") : folder.substr(0, slash);
  }
}

}  // namespace

char16_t PathDelimiter() { return u'/'; }
bool IsPathDelimiter(char16_t c) { return c == u'/'; }
bool IsDriveDelimiter(char16_t) { return false; }

Text ExpandFileName(TextView path) {
  if (path.empty()) return Text();
  Text full = path.front() == u'/' ? Text(path) : CurrentFolder() + u"/" + Text(path);
  bool trailing = full.back() == u'/';
  std::vector<Text> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find(u'/', i);
    if (j == Text::npos) j = full.size();
    Text part = full.substr(i, j - i);
    if (part.empty() || part == u".") {
      // nothing
    } else if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  Text r;
  for (const auto& p : parts) r += u"/" + p;
  if (r.empty()) return u"/";
  if (trailing) r.push_back(u'/');
  return r;
}

Text ExtractFileDrive(TextView) { return Text(); }

std::vector<DirEntry> FindEntries(TextView pattern, uint32_t attrMask) {
  std::vector<DirEntry> result;
  Text folder = ExtractFilePath(pattern);
  Text mask = ExtractFileName(pattern);
  std::string nativeFolder = Native(folder.empty() ? Text(u"./") : folder);
  DIR* dir = ::opendir(nativeFolder.c_str());
  if (!dir) return result;
  const uint32_t excluded = ~attrMask & (kAttrHidden | kAttrSysFile | kAttrDirectory);
  int dfd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Text name = FromUtf8Escaped(e->d_name);
    if (!WildcardMatch(mask, name)) continue;
    DirEntry entry;
    entry.name = std::move(name);
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
      if (S_ISDIR(st.st_mode)) {
        entry.attr = kAttrDirectory;
      } else if (S_ISREG(st.st_mode)) {
        entry.attr = kAttrArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly);
        entry.size = st.st_size;
      } else {
        continue;  // FIFOs, sockets and devices are never opened
      }
    } else if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      entry.attr = kAttrArchive;  // a dangling link: a file that cannot be read
    } else {
      continue;
    }
    if (!(entry.attr & kAttrDirectory) && IsWorkFileName(entry.name)) continue;
    if (entry.attr & excluded) continue;
    result.push_back(std::move(entry));
  }
  ::closedir(dir);
  return SortedByName(std::move(result));
}

bool FileExists(TextView path) {
  struct stat st;
  return !path.empty() && ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(TextView path) {
  struct stat st;
  return !path.empty() && ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileGetAttr(TextView path) {
  struct stat st;
  if (::stat(Native(path).c_str(), &st) != 0) return -1;
  return int64_t(st.st_mode & 07777);
}

void ClearAttributes(TextView path) {
  std::string p = Native(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (!(st.st_mode & S_IWUSR)) ::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

void ClearAttributesForWork(TextView) {
  // Only an in-place write lifts the protection, for the instant of opening
  // (see OpenForWritingInPlace).
}

void RestoreAttributes(TextView path, int64_t attr) {
  if (attr < 0) return;
  std::string p = Native(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 07777) != mode_t(attr)) ::chmod(p.c_str(), mode_t(attr));
}

std::string ReadWholeFile(TextView path) {
  Fd fd(::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) throw EFOpenError(ErrorText(errno));
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) throw EFOpenError(ErrorText(errno));
  if (!S_ISREG(st.st_mode)) throw EFOpenError(u"Keine Datei");
  std::string data;
  data.resize(size_t(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() + (1 << 16));
    ssize_t n = ::read(fd.fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(ErrorText(errno));
    if (n == 0) break;
    got += size_t(n);
  }
  data.resize(got);
  return data;
}

FileReader::FileReader(TextView path) : handle_(-1) {
  int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EFOpenError(ErrorText(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw EFOpenError(ErrorText(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(u"Keine Datei");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = fd;
  size_ = int64_t(st.st_size);
}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(int(handle_));
}

size_t FileReader::Read(char* buffer, size_t size) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = ::read(int(handle_), buffer + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(ErrorText(errno));
    if (n == 0) break;
    total += size_t(n);
  }
  return total;
}

void FileReader::Rewind() {
  if (::lseek(int(handle_), 0, SEEK_SET) != 0) throw EReadError(ErrorText(errno));
}

void RewriteFile(TextView path, const std::function<void(ByteSink&)>& produce) {
  std::string target = Native(path);
  // A link stays a link: its target is replaced.
  char resolved[PATH_MAX];
  struct stat lst;
  if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && ::realpath(target.c_str(), resolved))
    target = resolved;

  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) throw EFCreateError(u"Keine Datei");
  if (exists && st.st_nlink > 1) {
    RewriteInPlace(target, produce);
    return;
  }

  const Text targetText = FromUtf8Escaped(target);
  Text tempText;
  Fd fd(int(CreateTemporaryFile(ExtractFilePath(targetText), ExtractFileName(targetText), tempText)));
  const std::string temp = Native(tempText);
  SetPendingTemporary(temp.c_str());
  try {
    FdSink sink(fd.fd, 0);
    produce(sink);
    mode_t mode = exists ? (st.st_mode & 07777) : DefaultCreationMode();
    if (exists && ::fchown(fd.fd, st.st_uid, st.st_gid) != 0) {
      // Not allowed for an ordinary user on someone else's file; keep our own.
    }
    if (::fchmod(fd.fd, mode) != 0) throw EWriteError(ErrorText(errno));
    if (::fsync(fd.fd) != 0) throw EWriteError(ErrorText(errno));
    if (::close(fd.Release()) != 0) throw EWriteError(ErrorText(errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) throw EWriteError(ErrorText(errno));
  } catch (...) {
    ::unlink(temp.c_str());
    SetPendingTemporary(nullptr);
    throw;
  }
  SetPendingTemporary(nullptr);
}

int64_t DriveTotalSize(TextView path) {
  Text folder = NearestExistingFolder(ExpandFileName(path));
  struct statvfs sv;
  if (::statvfs(Native(folder).c_str(), &sv) != 0) return -1;
  return int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
}

Text DriveDisplayName(TextView expandedPath) { return NearestExistingFolder(expandedPath); }

bool GetFileId(TextView path, FileId& id) {
  struct stat st;
  if (::stat(Native(path).c_str(), &st) != 0) return false;
  id.volume = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  return true;
}

}  // namespace tw::platform
