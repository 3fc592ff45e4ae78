// Pinned files on POSIX: the target is held by a descriptor, its folder by an
// O_PATH descriptor, and everything after the open goes through the two.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_io.h"
#include "platform/posix_lease.h"
#include "platform/posix_signals.h"
#include "platform/posix_xattr.h"
#include "platform/work_files.h"
#include "rtl/errors.h"

namespace tw::platform {

struct PinnedFile::State {
  int fd = -1;   // the target, open for reading
  int dir = -1;  // the target's folder (O_PATH)
  std::string folder, name;  // the target's real folder and its name there
  struct stat st {};
  bool leased = false;
  std::function<void(ByteSink&)> prepared;  // until the commit

  ~State() {
    if (leased) ReleaseLease();
    if (fd >= 0) ::close(fd);
    if (dir >= 0) ::close(dir);
  }
};

namespace {

const char16_t kChanged[] = u"Die Datei wurde inzwischen verändert oder ersetzt";

// The path the kernel knows for an open file, links resolved. Without /proc
// (a bare chroot), the path itself, a final link followed once.
std::string RealPathOf(int fd, const std::string& path) {
  char link[64], target[PATH_MAX + 1];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, PATH_MAX);
  if (n > 0 && target[0] == '/') return std::string(target, size_t(n));
  n = ::readlink(path.c_str(), target, PATH_MAX);
  if (n <= 0) return path;
  const std::string to(target, size_t(n));
  return to[0] == '/' ? to : FolderOf(path) + "/" + to;
}

void Pin(PinnedFile::State& s, const std::string& path) {
  s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (s.fd < 0) throw EFOpenError(ErrorText(errno));
  if (::fstat(s.fd, &s.st) != 0) throw EFOpenError(ErrorText(errno));
  if (!S_ISREG(s.st.st_mode)) throw EFOpenError(u"Keine Datei");

  const std::string real = RealPathOf(s.fd, path);
  s.folder = FolderOf(real);
  s.name = real.substr(real.rfind('/') + 1);
  s.dir = ::open(s.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (s.dir < 0) throw EFOpenError(ErrorText(errno));
  struct stat entry;
  if (::fstatat(s.dir, s.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(entry, s.st))
    throw EFOpenError(kChanged);

  switch (TakeReadLease(s.fd)) {
    case LeaseResult::Taken:
      s.leased = true;
      break;
    case LeaseResult::HeldForWriting:
      throw EFOpenError(u"Die Datei ist von einem anderen Programm zum Schreiben geöffnet");
    case LeaseResult::NotGranted:
      break;
  }
  // What was written before the lease counts as the content that is read.
  if (::fstat(s.fd, &s.st) != 0) throw EFOpenError(ErrorText(errno));
  ::posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The name still leads to the pinned file and nothing changed it since it
// was opened.
void CheckUnchanged(const PinnedFile::State& s) {
  struct stat now, entry;
  if (::fstat(s.fd, &now) != 0) throw EWriteError(ErrorText(errno));
  const bool same = SameInode(now, s.st) && now.st_size == s.st.st_size && SameTime(now.st_mtim, s.st.st_mtim) &&
                    SameTime(now.st_ctim, s.st.st_ctim) && !(s.leased && LeaseBroken());
  if (!same || ::fstatat(s.dir, s.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(entry, s.st))
    throw EWriteError(kChanged);
}

bool InGroup(gid_t gid) {
  if (gid == ::getegid()) return true;
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = ::getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[size_t(i)] == gid) return true;
  return false;
}

// A new file can carry the old owner and group only for root, or for the
// owner when the group is one of the owner's own.
bool CanKeepOwner(const struct stat& st) {
  const uid_t me = ::geteuid();
  return me == 0 || (st.st_uid == me && InGroup(st.st_gid));
}

// Root and the owner may write (a write-protected file is protected again
// afterwards); anyone else needs write permission.
bool MayWrite(const PinnedFile::State& s) {
  const uid_t me = ::geteuid();
  if (me == 0 || s.st.st_uid == me) return true;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", s.fd);
  return ::faccessat(AT_FDCWD, link, W_OK, AT_EACCESS) == 0;
}

// The target's folder as a full path ending in a delimiter.
Text FolderText(const PinnedFile::State& s) {
  return FromUtf8Escaped(s.folder == "/" ? s.folder : s.folder + "/");
}

// Opens the pinned entry for reading and writing, also when it is write-protected for its
// owner: the owner's write bit is lifted through the pinned descriptor for
// the open alone, and a terminating signal meanwhile puts it back.
int OpenPinnedForWriting(const PinnedFile::State& s) {
  const mode_t mode = s.st.st_mode & 07777;
  const bool lift = ::geteuid() != 0 && s.st.st_uid == ::geteuid() && !(mode & S_IWUSR);
  if (lift) {
    SetPendingAttributes(s.fd, mode);
    ::fchmod(s.fd, mode | S_IWUSR);
  }
  int fd = ::openat(s.dir, s.name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  const int err = errno;
  if (lift) {
    ::fchmod(s.fd, mode);
    SetPendingAttributes(-1, 0);
  }
  errno = err;
  return fd;
}

// For files with more than one name, or whose owner a new file could not
// keep: the content is written over the pinned inode itself.
void RewriteInPlace(PinnedFile::State& s, const std::function<void(ByteSink&)>& produce) {
  // The lease would be broken by the program's own open for writing.
  ReleaseLease();
  s.leased = false;
  Fd out(OpenPinnedForWriting(s));
  if (out.fd < 0) throw EFCreateError(ErrorText(errno));
  struct stat st;
  if (::fstat(out.fd, &st) != 0 || !SameInode(st, s.st)) throw EFCreateError(kChanged);
  WriteInPlaceJournaled(FolderText(s), FromUtf8Escaped(s.name), out.fd, produce);
}

// Moves the finished temporary file over the pinned name. An exchange shows
// what was swapped out: if it is not the pinned file, it goes back.
void MoveOver(const PinnedFile::State& s, const std::string& temp) {
  CheckUnchanged(s);
  if (::renameat2(s.dir, temp.c_str(), s.dir, s.name.c_str(), RENAME_EXCHANGE) == 0) {
    // What came out must be the pinned file, unwritten meanwhile (a rename
    // moves its ctime, so size, mtime and the lease tell).
    struct stat out, now;
    const bool same = ::fstatat(s.dir, temp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(out, s.st) &&
                      ::fstat(s.fd, &now) == 0 && now.st_size == s.st.st_size &&
                      SameTime(now.st_mtim, s.st.st_mtim) && !(s.leased && LeaseBroken());
    if (!same) {
      ::renameat2(s.dir, temp.c_str(), s.dir, s.name.c_str(), RENAME_EXCHANGE);
      throw EWriteError(kChanged);
    }
    ::unlinkat(s.dir, temp.c_str(), 0);  // the old content
    return;
  }
  if (!ExchangeUnsupported(errno)) throw EWriteError(ErrorText(errno));
  if (::renameat(s.dir, temp.c_str(), s.dir, s.name.c_str()) != 0) throw EWriteError(ErrorText(errno));
}

void RewriteThroughTemporary(const PinnedFile::State& s, const std::function<void(ByteSink&)>& produce) {
  // Locked while this process lives, so that another run never takes it.
  Text tempPath;
  Fd out(int(CreateTemporaryFile(FolderText(s), FromUtf8Escaped(s.name), tempPath)));
  const std::string tempNative = Native(tempPath);
  const std::string temp = tempNative.substr(tempNative.rfind('/') + 1);
  SetPendingTemporary(tempNative.c_str());
  try {
    FdSink sink(out.fd, 0);
    produce(sink);
    // Owner first: a change of owner clears set-id bits and capabilities.
    if (::fchown(out.fd, s.st.st_uid, s.st.st_gid) != 0) throw EWriteError(ErrorText(errno));
    if (!CopyExtendedAttributes(s.fd, out.fd)) throw EWriteError(ErrorText(errno));
    if (::fchmod(out.fd, s.st.st_mode & 07777) != 0) throw EWriteError(ErrorText(errno));
    if (::fsync(out.fd) != 0) throw EWriteError(ErrorText(errno));
    MoveOver(s, temp);
  } catch (...) {
    ::unlinkat(s.dir, temp.c_str(), 0);
    SetPendingTemporary(nullptr);
    throw;
  }
  SetPendingTemporary(nullptr);
}

}  // namespace

PinnedFile::PinnedFile(TextView path) : state_(new State) {
  try {
    Pin(*state_, Native(path));
  } catch (...) {
    delete state_;
    throw;
  }
  id_.volume = uint64_t(state_->st.st_dev);
  id_.index = uint64_t(state_->st.st_ino);
  volumeKnown_ = true;
  size_ = int64_t(state_->st.st_size);
}

FileId PinnedFile::Id() { return id_; }

PinnedFile::~PinnedFile() { delete state_; }

size_t PinnedFile::Read(char* buffer, size_t size) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = ::read(state_->fd, buffer + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(ErrorText(errno));
    if (n == 0) break;
    total += size_t(n);
  }
  return total;
}

void PinnedFile::Rewind() {
  if (::lseek(state_->fd, 0, SEEK_SET) != 0) throw EReadError(ErrorText(errno));
}

void PinnedFile::Rewrite(const std::function<void(ByteSink&)>& produce) {
  State& s = *state_;
  if (!MayWrite(s)) throw EFCreateError(u"Keine Schreibberechtigung");
  CheckUnchanged(s);
  if (s.st.st_nlink > 1 || !CanKeepOwner(s.st)) {
    RewriteInPlace(s, produce);
    return;
  }
  RewriteThroughTemporary(s, produce);
}

void PinnedFile::PrepareRewrite(std::function<void(ByteSink&)> produce) { state_->prepared = std::move(produce); }

void PinnedFile::CommitRewrite() {
  auto produce = std::move(state_->prepared);
  state_->prepared = nullptr;
  Rewrite(produce);
}

}  // namespace tw::platform
