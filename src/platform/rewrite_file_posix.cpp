// The path-based rewrite on POSIX (the log file): a final link planted by
// another user is never followed; an existing file is pinned and rewritten.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/posix_io.h"
#include "platform/posix_signals.h"
#include "rtl/errors.h"

namespace tw::platform {

namespace {

// The folder of a path (links in it followed) and the last component.
int OpenFolderOf(const std::string& path, std::string& name) {
  name = path.substr(path.rfind('/') + 1);
  return ::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A final link is followed only when it belongs to the running user or to
// the folder's owner (the rule of Linux's fs.protected_symlinks), so that a
// link planted in a folder others can write never leads the program.
bool MayFollow(int dir, const struct stat& link) {
  struct stat folder;
  if (::fstat(dir, &folder) != 0) return false;
  return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// A file that does not exist yet: created whole under a temporary name and
// moved in place without replacing anything that appeared meanwhile.
void CreateNew(int dir, const std::string& name, const std::string& path,
               const std::function<void(ByteSink&)>& produce) {
  const std::string temp = TemporaryNameFor(name);
  const size_t slash = path.rfind('/');
  const std::string tempPath = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + temp;
  const int pending = AddPendingTemporary(tempPath.c_str());
  Fd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.fd < 0) {
    const int err = errno;
    RemovePendingTemporary(pending);
    throw EFCreateError(ErrorText(err));
  }
  try {
    FdSink sink(out.fd, 0);
    produce(sink);
    if (::fchmod(out.fd, DefaultCreationMode()) != 0) throw EWriteError(ErrorText(errno));
    if (::fsync(out.fd) != 0) throw EWriteError(ErrorText(errno));
    if (::close(out.Release()) != 0) throw EWriteError(ErrorText(errno));
    int r = ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
    if (r != 0 && ExchangeUnsupported(errno)) r = ::renameat(dir, temp.c_str(), dir, name.c_str());
    if (r != 0) throw EWriteError(ErrorText(errno));
  } catch (...) {
    ::unlinkat(dir, temp.c_str(), 0);
    RemovePendingTemporary(pending);
    throw;
  }
  RemovePendingTemporary(pending);
}

}  // namespace

void RewriteFile(TextView path, const std::function<void(ByteSink&)>& produce) {
  const std::string target = Native(path);
  std::string name;
  Fd dir(OpenFolderOf(target, name));
  if (dir.fd < 0) throw EFCreateError(ErrorText(errno));
  struct stat entry;
  if (::fstatat(dir.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) throw EFCreateError(ErrorText(errno));
    CreateNew(dir.fd, name, target, produce);
    return;
  }
  if (S_ISLNK(entry.st_mode) && !MayFollow(dir.fd, entry))
    throw EFCreateError(u"Verknüpfung eines anderen Benutzers");
  try {
    PinnedFile file(path);
    // The entry followed is the one checked, and it leads to the pinned file.
    struct stat again, target_st;
    if (::fstatat(dir.fd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(again, entry) ||
        ::fstatat(dir.fd, name.c_str(), &target_st, 0) != 0 || uint64_t(target_st.st_dev) != file.Id().volume ||
        uint64_t(target_st.st_ino) != file.Id().index)
      throw EFCreateError(u"Die Datei wurde inzwischen verändert oder ersetzt");
    file.Rewrite(produce);
  } catch (const EFOpenError& e) {
    throw EFCreateError(e.Message());
  }
}

void ClearAttributes(TextView path) {
  const std::string target = Native(path);
  std::string name;
  Fd dir(OpenFolderOf(target, name));
  struct stat entry;
  if (dir.fd < 0 || ::fstatat(dir.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISLNK(entry.st_mode) && !MayFollow(dir.fd, entry)) return;
  struct stat followed;
  if (::fstatat(dir.fd, name.c_str(), &followed, 0) != 0 || !S_ISREG(followed.st_mode) ||
      (followed.st_mode & S_IWUSR))
    return;
  Fd file(::openat(dir.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st, again;
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::fstatat(dir.fd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(again, entry)) return;
  if (!(st.st_mode & S_IWUSR)) ::fchmod(file.fd, (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace tw::platform
