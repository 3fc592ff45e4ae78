// Work files on POSIX: every call relative to an open folder descriptor, a
// flock(LOCK_EX) on each work file for as long as its maker lives.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_io.h"
#include "platform/posix_signals.h"
#include "platform/posix_work_files.h"
#include "platform/work_file_format.h"
#include "platform/work_files.h"
#include "rtl/errors.h"

namespace tw::platform {

namespace {

namespace fmt = work_format;

constexpr size_t kNameMax = 255;
constexpr size_t kCopyChunk = size_t(1) << 20;

// Shared while a work file is made and locked, exclusive while leftovers are
// judged: a file between its creation and its lock is never taken for one.
// Tried for a bounded time only, so that a folder lock held by someone else
// cannot stop the run: making a file then goes on without it, and judging
// leftovers waits for a later run.
class FolderLock {
 public:
  FolderLock(int dirFd, int how) : fd_(dirFd) {
    for (int i = 0; i < 2000; ++i) {
      if (::flock(fd_, how | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      ::usleep(1000);
    }
  }
  ~FolderLock() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// A folder that cannot be read can still take new files: then without the
// folder lock (O_PATH cannot be locked), and no leftovers are ever judged
// there, since they cannot be listed.
int OpenFolder(const std::string& folder) {
  const char* path = folder.empty() ? "." : folder.c_str();
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

bool PwriteAll(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
    offset += n;
  }
  return true;
}

// Reads exactly `size` bytes unless the file ends first; false on an error.
bool PreadAll(int fd, char* data, size_t size, off_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, data + got, size - got, offset + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += size_t(n);
  }
  return true;
}

// The name cut back to `limit` bytes, never inside a UTF-8 sequence.
std::string CutName(std::string name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t cut = limit;
  while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

// Whether the folder descriptor can take the folder lock (not O_PATH).
bool Lockable(int dirFd) {
  const int flags = ::fcntl(dirFd, F_GETFL);
  return flags >= 0 && (flags & O_PATH) == 0;
}

// Creates a new file with a fresh name from `makeName` in the folder and
// locks it. Returns the descriptor and sets `name`.
int CreateLocked(int dirFd, bool lockable, const std::function<std::string()>& makeName, int access,
                 std::string& name) {
  for (int attempt = 0;; ++attempt) {
    name = makeName();
    int fd;
    {
      std::unique_ptr<FolderLock> shared;
      if (lockable) shared = std::make_unique<FolderLock>(dirFd, LOCK_SH);
      fd = ::openat(dirFd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);  // a new file: always granted
    }
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 100) return -1;
  }
}

struct Identity {
  uint64_t volume, index;
};

Identity IdentityOf(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// Copies the journal's content over the target and cuts it to size.
bool CopyContent(int journal, off_t contentAt, uint64_t contentSize, int target) {
  std::string buffer(size_t(std::min<uint64_t>(contentSize, kCopyChunk)), '\0');
  for (uint64_t done = 0; done < contentSize;) {
    size_t want = size_t(std::min<uint64_t>(contentSize - done, buffer.size())), got = 0;
    if (!PreadAll(journal, buffer.data(), want, contentAt + off_t(done), got)) return false;
    if (got != want) {
      errno = EIO;
      return false;
    }
    if (!PwriteAll(target, buffer.data(), got, off_t(done))) return false;
    done += got;
  }
  return ::ftruncate(target, off_t(contentSize)) == 0 && ::fsync(target) == 0;
}

// Whether the journal holds a complete new content: its header, then the
// content, then an intact commit mark whose checksum matches the content.
bool ReadCommittedJournal(int fd, fmt::JournalHeader& header, size_t& headerSize, uint64_t& contentSize) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  std::string head(std::min<size_t>(size_t(st.st_size), fmt::kMaxHeaderSize), '\0');
  size_t got = 0;
  if (!PreadAll(fd, head.data(), head.size(), 0, got)) return false;
  head.resize(got);
  if (!fmt::DecodeHeader(head, header, headerSize)) return false;
  if (uint64_t(st.st_size) < headerSize + fmt::kCommitMarkSize) return false;
  std::string mark(fmt::kCommitMarkSize, '\0');
  if (!PreadAll(fd, mark.data(), mark.size(), st.st_size - off_t(mark.size()), got) || got != mark.size()) return false;
  uint64_t checksum = 0;
  if (!fmt::DecodeCommitMark(mark, contentSize, checksum)) return false;
  if (headerSize + contentSize + fmt::kCommitMarkSize != uint64_t(st.st_size)) return false;
  uint64_t state = fmt::kChecksumStart;
  std::string buffer(size_t(std::min<uint64_t>(contentSize, kCopyChunk)), '\0');
  for (uint64_t done = 0; done < contentSize;) {
    size_t want = size_t(std::min<uint64_t>(contentSize - done, buffer.size()));
    if (!PreadAll(fd, buffer.data(), want, off_t(headerSize + done), got) || got != want) return false;
    state = fmt::Checksum(state, buffer.data(), got);
    done += got;
  }
  return state == checksum;
}

// Writes a committed journal's content over its target, if the name in the
// folder still leads to the file that it was made for. True when the journal
// has served (written, or its target is gone or another file by now); false
// when the target is there but could not be written: the journal stays.
bool ApplyJournal(int dirFd, int journal, const fmt::JournalHeader& header, size_t headerSize,
                  uint64_t contentSize) {
  if (header.name.find('/') != std::string::npos || header.name == "." || header.name == "..") return true;
  struct stat before;
  if (::fstatat(dirFd, header.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(before.st_mode)) return true;
  Fd probe(::openat(dirFd, header.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (probe.fd < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
  struct stat st;
  if (::fstat(probe.fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || uint64_t(st.st_dev) != header.volume || uint64_t(st.st_ino) != header.index)
    return true;
  // A write-protected target is opened with its owner's write bit lifted for
  // the open alone. The journal's bits go back afterwards, also when a kill
  // hit an earlier attempt between lifting and putting back.
  const mode_t mode = st.st_mode & 07777;
  const bool lift = !(mode & S_IWUSR) && ::geteuid() != 0;
  if (lift && ::fchmod(probe.fd, mode | S_IWUSR) != 0) return false;
  Fd target(::openat(dirFd, header.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now;
  bool done = false;
  if (target.fd >= 0 && ::fstat(target.fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
    TerminationDeferred deferred;
    done = CopyContent(journal, off_t(headerSize), contentSize, target.fd);
  }
  const bool onlyWriteBit = ((mode ^ mode_t(header.mode)) & ~mode_t(S_IWUSR)) == 0;
  if (onlyWriteBit && mode != mode_t(header.mode)) {
    ::fchmod(probe.fd, mode_t(header.mode));
  } else if (lift) {
    ::fchmod(probe.fd, mode);
  }
  return done;
}

// One leftover: a journal is completed or dropped, a temporary file removed.
// Left alone when another process holds its lock, when it is not the running
// user's to take, or when it is no plain file.
void RecoverEntry(int dirFd, const std::string& name) {
  const bool journal = name.rfind(".twjournal.", 0) == 0;
  // Never open anything but a plain file: opening a device can act.
  struct stat before;
  if (::fstatat(dirFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) return;
  Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const uid_t me = ::geteuid();
  if (st.st_uid != me && (journal || me != 0)) return;
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return;  // its maker still runs
  // The name may have been removed and made anew since it was opened.
  struct stat byName;
  if (st.st_nlink == 0 || ::fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 ||
      byName.st_dev != st.st_dev || byName.st_ino != st.st_ino)
    return;
  if (journal) {
    fmt::JournalHeader header;
    size_t headerSize = 0;
    uint64_t contentSize = 0;
    if (ReadCommittedJournal(fd.fd, header, headerSize, contentSize) &&
        !ApplyJournal(dirFd, fd.fd, header, headerSize, contentSize))
      return;  // keep it for a run that can write the target
  }
  ::unlinkat(dirFd, name.c_str(), 0);
}

// Writes the journal: header, content, flush, commit mark, flush, folder
// flush. Returns the content's size. Throws EWriteError.
uint64_t WriteJournal(int journal, int dirFd, const fmt::JournalHeader& header,
                      const std::function<void(ByteSink&)>& produce, size_t& headerSize,
                      std::unique_ptr<TerminationDeferred>& deferred, int& pendingSlot) {
  class JournalSink : public ByteSink {
   public:
    JournalSink(int fd, off_t start) : fd_(fd), start_(start) {}
    void Write(const char* data, size_t size) override {
      if (!PwriteAll(fd_, data, size, start_ + off_t(written_))) throw EWriteError(ErrorText(errno));
      checksum_ = fmt::Checksum(checksum_, data, size);
      written_ += size;
    }
    uint64_t written_ = 0, checksum_ = fmt::kChecksumStart;

   private:
    int fd_;
    off_t start_;
  };
  const std::string head = fmt::EncodeHeader(header);
  headerSize = head.size();
  if (!PwriteAll(journal, head.data(), head.size(), 0)) throw EWriteError(ErrorText(errno));
  JournalSink sink(journal, off_t(head.size()));
  produce(sink);
  if (::fsync(journal) != 0) throw EWriteError(ErrorText(errno));
  // From the commit on the target may change: ending signals wait, and the
  // journal is no longer the signal handler's to remove.
  deferred = std::make_unique<TerminationDeferred>();
  RemovePendingTemporary(pendingSlot);
  pendingSlot = -1;  // the slot may be another file's from now on
  const std::string mark = fmt::EncodeCommitMark(sink.written_, sink.checksum_);
  if (!PwriteAll(journal, mark.data(), mark.size(), off_t(head.size() + sink.written_)) || ::fsync(journal) != 0)
    throw EWriteError(ErrorText(errno));
  // The journal's name must be on disk before the target changes.
  if (::fsync(dirFd) != 0 && errno != EBADF && errno != EINVAL) throw EWriteError(ErrorText(errno));
  return sink.written_;
}

}  // namespace

std::string work_format::JournalNameBytes(TextView name) { return ToUtf8Escaped(name); }

bool IsWorkFileName(TextView name) { return fmt::MatchesWorkFileName(name, u'.'); }

void RecoverFolder(TextView folder) {
  const std::string path = ToUtf8Escaped(folder);
  // opendir rather than open: listing a folder is no file call that could
  // fail a file's processing.
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (!dir) return;
  std::vector<std::string> leftovers;
  while (dirent* e = ::readdir(dir))
    if (IsWorkFileName(FromUtf8Escaped(e->d_name))) leftovers.push_back(e->d_name);
  if (!leftovers.empty()) {
    const int dirFd = ::dirfd(dir);
    FolderLock exclusive(dirFd, LOCK_EX);
    if (exclusive.Held())
      for (const std::string& name : leftovers) RecoverEntry(dirFd, name);
  }
  ::closedir(dir);
}

int CreateTemporaryIn(int dirFd, bool lockable, const std::string& name, std::string& created) {
  const std::string base = "." + CutName(name, kNameMax - 2 - fmt::kRandomLength - 6);
  return CreateLocked(
      dirFd, lockable, [&] { return base + "." + ToUtf8Escaped(fmt::RandomPart()) + ".twtmp"; }, O_WRONLY,
      created);
}

intptr_t CreateTemporaryFile(TextView folder, TextView name, Text& tempPath) {
  Fd dir(OpenFolder(ToUtf8Escaped(folder)));
  if (dir.fd < 0) throw EFCreateError(ErrorText(errno));
  std::string created;
  const int fd = CreateTemporaryIn(dir.fd, Lockable(dir.fd), ToUtf8Escaped(name), created);
  if (fd < 0) throw EFCreateError(ErrorText(errno));
  tempPath = Text(folder) + FromUtf8Escaped(created);
  return fd;
}

void WriteInPlaceJournaled(TextView folder, TextView name, intptr_t file,
                           const std::function<void(ByteSink&)>& produce) {
  const int target = int(file);
  const std::string folderPath = ToUtf8Escaped(folder);
  struct stat st, byName;
  if (::fstat(target, &st) != 0) throw EFCreateError(ErrorText(errno));
  Fd dir(OpenFolder(folderPath));
  if (dir.fd < 0) throw EFCreateError(ErrorText(errno));
  // The journal finds its target by name; it must lead to this very file.
  fmt::JournalHeader header;
  header.name = fmt::JournalNameBytes(name);
  if (::fstatat(dir.fd, header.name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 || byName.st_dev != st.st_dev ||
      byName.st_ino != st.st_ino)
    throw EFCreateError(u"Die Datei hat ihren Namen gewechselt");
  header.volume = IdentityOf(st).volume;
  header.index = IdentityOf(st).index;
  header.oldSize = uint64_t(st.st_size);
  header.mode = uint32_t(st.st_mode & 07777);

  // The old bytes, to be put back if the target cannot be written.
  std::string old(size_t(st.st_size), '\0');
  size_t got = 0;
  if (!PreadAll(target, old.data(), old.size(), 0, got)) throw EFCreateError(ErrorText(errno));
  old.resize(got);

  std::string journalName;
  Fd journal(CreateLocked(
      dir.fd, Lockable(dir.fd), [] { return ToUtf8Escaped(fmt::kJournalPrefix) + ToUtf8Escaped(fmt::RandomPart()); }, O_RDWR,
      journalName));
  if (journal.fd < 0) throw EFCreateError(ErrorText(errno));
  const std::string journalPath = folderPath + journalName;
  // Until the commit mark, an ending signal only needs to remove the journal.
  int pendingSlot = AddPendingTemporary(journalPath.c_str());
  auto dropJournal = [&] {
    ::unlinkat(dir.fd, journalName.c_str(), 0);
    RemovePendingTemporary(pendingSlot);
  };
  size_t headerSize = 0;
  uint64_t contentSize = 0;
  std::unique_ptr<TerminationDeferred> deferred;
  try {
    contentSize = WriteJournal(journal.fd, dir.fd, header, produce, headerSize, deferred, pendingSlot);
  } catch (...) {
    dropJournal();
    throw;
  }
  if (!CopyContent(journal.fd, off_t(headerSize), contentSize, target)) {
    const int err = errno;
    // Put the old bytes back; if even that fails the committed journal stays
    // for the next run, which completes the new content.
    if (PwriteAll(target, old.data(), old.size(), 0) && ::ftruncate(target, off_t(old.size())) == 0 &&
        ::fsync(target) == 0)
      ::unlinkat(dir.fd, journalName.c_str(), 0);
    throw EWriteError(ErrorText(err));
  }
  ::unlinkat(dir.fd, journalName.c_str(), 0);
}

intptr_t OpenFileForUpdate(TextView path) {
  return ::open(ToUtf8Escaped(path).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void CloseFileHandle(intptr_t file) {
  if (file >= 0) ::close(int(file));
}

}  // namespace tw::platform
