// Pinned files on POSIX: the target is held by a descriptor, its folder by an
// open folder descriptor, and everything after the open goes through the two.
// Pinning and preparing a rewrite may run on any thread; the commit of an
// in-place write runs on the main thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_folders.h"
#include "platform/posix_io.h"
#include "platform/posix_lease.h"
#include "platform/posix_signals.h"
#include "platform/posix_work_files.h"
#include "platform/posix_xattr.h"
#include "platform/work_files.h"
#include "rtl/errors.h"

namespace tw::platform {

struct PinnedFile::State {
  int fd = -1;        // the target, open for reading
  FolderRef folder;   // the target's folder
  std::string folderPath, name;  // the folder's path and the target's name there
  struct stat st {};
  bool leased = false;
  off_t offset = 0;   // where the next Read starts

  // A prepared rewrite: the temporary file, written, locked and on its way
  // to disk...
  int temp = -1;
  std::string tempName;
  int pendingSlot = -1;
  // ... or, for a file written in place, its content, produced at the commit.
  std::function<void(ByteSink&)> inPlace;

  void DropPrepared() {
    if (temp >= 0) {
      ::unlinkat(folder->fd, tempName.c_str(), 0);
      RemovePendingTemporary(pendingSlot);
      ::close(temp);
    }
    temp = -1;
    pendingSlot = -1;
    inPlace = nullptr;
  }

  ~State() {
    DropPrepared();
    if (leased) ForgetLease(fd);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

const char16_t kChanged[] = u"Die Datei wurde inzwischen verändert oder ersetzt";

// Below this size the kernel's own read-ahead serves a file in one go.
constexpr off_t kAdviseFrom = off_t(1) << 20;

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

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether `name` in the folder is the pinned file itself (no link to it).
bool LeadsToPinned(const PinnedFile::State& s, const FolderRef& folder, const std::string& name) {
  struct stat entry;
  return folder && ::fstatat(folder->fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(entry, s.st);
}

// The folder that holds the pinned file under a name of its own: the path's
// folder when its last part is no link (most often remembered from the
// file before), else the target's real folder.
void FindFolder(PinnedFile::State& s, const std::string& path) {
  std::string folder = FolderOf(path), name = NameOf(path);
  FolderRef open = RememberedFolder(folder);
  if (!open) throw EFOpenError(ErrorText(errno));
  if (!LeadsToPinned(s, open, name)) {
    const std::string real = RealPathOf(s.fd, path);
    folder = FolderOf(real);
    name = NameOf(real);
    open = RememberedFolder(folder);
    // A remembered folder may have been replaced since.
    if (open && !LeadsToPinned(s, open, name)) open = FreshFolder(folder);
    if (!open) throw EFOpenError(ErrorText(errno));
    if (!LeadsToPinned(s, open, name)) throw EFOpenError(kChanged);
  }
  s.folder = std::move(open);
  s.folderPath = std::move(folder);
  s.name = std::move(name);
}

void Pin(PinnedFile::State& s, const std::string& path) {
  s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (s.fd < 0) throw EFOpenError(ErrorText(errno));
  switch (TakeReadLease(s.fd)) {
    case LeaseResult::Taken:
      s.leased = true;
      break;
    case LeaseResult::HeldForWriting:
      throw EFOpenError(u"Die Datei ist von einem anderen Programm zum Schreiben geöffnet");
    case LeaseResult::NotGranted:
      break;
  }
  // Taken after the lease: what was written before it counts as the content
  // that is read.
  if (::fstat(s.fd, &s.st) != 0) throw EFOpenError(ErrorText(errno));
  if (!S_ISREG(s.st.st_mode)) throw EFOpenError(u"Keine Datei");
  FindFolder(s, path);
  if (s.st.st_size >= kAdviseFrom) ::posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The name still leads to the pinned file and nothing changed it since it
// was opened.
void CheckUnchanged(const PinnedFile::State& s) {
  struct stat now;
  if (::fstat(s.fd, &now) != 0) throw EWriteError(ErrorText(errno));
  const bool same = SameInode(now, s.st) && now.st_size == s.st.st_size && SameTime(now.st_mtim, s.st.st_mtim) &&
                    SameTime(now.st_ctim, s.st.st_ctim) && !(s.leased && LeaseBroken(s.fd));
  if (!same || !LeadsToPinned(s, s.folder, s.name)) throw EWriteError(kChanged);
}

// The running user and groups: the program never changes them, so they are
// asked once.
struct Credentials {
  uid_t user;
  gid_t group;
  std::vector<gid_t> groups;
};

const Credentials& Me() {
  static const Credentials me = [] {
    Credentials c{::geteuid(), ::getegid(), {}};
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
      c.groups.resize(size_t(n));
      c.groups.resize(size_t(std::max(::getgroups(n, c.groups.data()), 0)));
    }
    return c;
  }();
  return me;
}

bool InGroup(gid_t gid) {
  if (gid == Me().group) return true;
  for (gid_t g : Me().groups)
    if (g == gid) return true;
  return false;
}

// A new file can carry the old owner and group only for root, or for the
// owner when the group is one of the owner's own.
bool CanKeepOwner(const struct stat& st) {
  return Me().user == 0 || (st.st_uid == Me().user && InGroup(st.st_gid));
}

// Root and the owner may write (a write-protected file is protected again
// afterwards); anyone else needs write permission.
bool MayWrite(const PinnedFile::State& s) {
  if (Me().user == 0 || s.st.st_uid == Me().user) return true;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", s.fd);
  return ::faccessat(AT_FDCWD, link, W_OK, AT_EACCESS) == 0;
}

// The target's folder as a full path ending in a delimiter.
Text FolderText(const PinnedFile::State& s) {
  return FromUtf8Escaped(s.folderPath == "/" ? s.folderPath : s.folderPath + "/");
}

// Opens the pinned entry for reading and writing, also when it is write-protected for its
// owner: the owner's write bit is lifted through the pinned descriptor for
// the open alone, and a terminating signal meanwhile puts it back.
int OpenPinnedForWriting(const PinnedFile::State& s) {
  const mode_t mode = s.st.st_mode & 07777;
  const bool lift = Me().user != 0 && s.st.st_uid == Me().user && !(mode & S_IWUSR);
  if (lift) {
    SetPendingAttributes(s.fd, mode);
    ::fchmod(s.fd, mode | S_IWUSR);
  }
  int fd = ::openat(s.folder->fd, s.name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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
  ReleaseLease(s.fd);
  s.leased = false;
  Fd out(OpenPinnedForWriting(s));
  if (out.fd < 0) throw EFCreateError(ErrorText(errno));
  struct stat st;
  if (::fstat(out.fd, &st) != 0 || !SameInode(st, s.st)) throw EFCreateError(kChanged);
  WriteInPlaceJournaled(FolderText(s), FromUtf8Escaped(s.name), out.fd, produce);
}

// Moves the finished temporary file over the pinned name. An exchange shows
// what was swapped out: if it is not the pinned file, it goes back.
void MoveOver(const PinnedFile::State& s) {
  CheckUnchanged(s);
  const int dir = s.folder->fd;
  const char* temp = s.tempName.c_str();
  if (::renameat2(dir, temp, dir, s.name.c_str(), RENAME_EXCHANGE) == 0) {
    // What came out must be the pinned file, unwritten meanwhile (a rename
    // moves its ctime, so size, mtime and the lease tell).
    struct stat out, now;
    const bool same = ::fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(out, s.st) &&
                      ::fstat(s.fd, &now) == 0 && now.st_size == s.st.st_size &&
                      SameTime(now.st_mtim, s.st.st_mtim) && !(s.leased && LeaseBroken(s.fd));
    if (!same) {
      ::renameat2(dir, temp, dir, s.name.c_str(), RENAME_EXCHANGE);
      throw EWriteError(kChanged);
    }
    ::unlinkat(dir, temp, 0);  // the old content
    return;
  }
  if (!ExchangeUnsupported(errno)) throw EWriteError(ErrorText(errno));
  if (::renameat(dir, temp, dir, s.name.c_str()) != 0) throw EWriteError(ErrorText(errno));
}

// Writes the new content into a new temporary file beside the target and
// starts its flush. Owner first: a change of owner clears set-id bits and
// capabilities.
void PrepareTemporary(PinnedFile::State& s, const std::function<void(ByteSink&)>& produce) {
  // Locked while this process lives, so that another run never takes it.
  {
    std::lock_guard<std::mutex> making(s.folder->making);
    s.temp = CreateTemporaryIn(s.folder->fd, s.folder->lockable, s.name, s.tempName);
  }
  if (s.temp < 0) throw EFCreateError(ErrorText(errno));
  const std::string path = (s.folderPath == "/" ? "" : s.folderPath) + "/" + s.tempName;
  s.pendingSlot = AddPendingTemporary(path.c_str());
  FdSink sink(s.temp, 0);
  produce(sink);
  if (::fchown(s.temp, s.st.st_uid, s.st.st_gid) != 0) throw EWriteError(ErrorText(errno));
  if (!CopyExtendedAttributes(s.fd, s.temp)) throw EWriteError(ErrorText(errno));
  if (::fchmod(s.temp, s.st.st_mode & 07777) != 0) throw EWriteError(ErrorText(errno));
  // The new content is on disk before its name is: a crash after the move
  // finds it whole. Flushed here, on the preparing thread, so that the
  // flushes of several files ahead share the file system's journal commits.
  if (::fsync(s.temp) != 0) throw EWriteError(ErrorText(errno));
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
  State& s = *state_;
  size_t total = 0;
  while (total < size) {
    // Past the size it was opened with, a leased file that no writer opened
    // since has ended: no call needed to see it.
    if (s.offset >= s.st.st_size && s.leased && !LeaseBroken(s.fd)) break;
    ssize_t n = ::pread(s.fd, buffer + total, size - total, s.offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(ErrorText(errno));
    if (n == 0) break;
    total += size_t(n);
    s.offset += n;
  }
  return total;
}

void PinnedFile::Rewind() { state_->offset = 0; }

void PinnedFile::Rewrite(const std::function<void(ByteSink&)>& produce) {
  PrepareRewrite(produce);
  CommitRewrite();
}

void PinnedFile::PrepareRewrite(std::function<void(ByteSink&)> produce) {
  State& s = *state_;
  s.DropPrepared();
  if (!MayWrite(s)) throw EFCreateError(u"Keine Schreibberechtigung");
  // Whether the file changed is asked at the commit alone, where it counts: a
  // change that came before also moved its ctime, which the commit sees.
  if (s.st.st_nlink > 1 || !CanKeepOwner(s.st)) {
    s.inPlace = std::move(produce);
    return;
  }
  try {
    PrepareTemporary(s, produce);
  } catch (...) {
    s.DropPrepared();
    throw;
  }
}

void PinnedFile::CommitRewrite() {
  State& s = *state_;
  if (s.inPlace) {
    const auto produce = std::move(s.inPlace);
    s.inPlace = nullptr;
    CheckUnchanged(s);
    RewriteInPlace(s, produce);
    return;
  }
  if (s.temp < 0) throw std::logic_error("CommitRewrite without PrepareRewrite");
  try {
    MoveOver(s);
  } catch (...) {
    s.DropPrepared();
    throw;
  }
  RemovePendingTemporary(s.pendingSlot);
  ::close(s.temp);
  s.temp = -1;
  s.pendingSlot = -1;
}

}  // namespace tw::platform
