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
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_io.h"
#include "platform/wildcard.h"
#include "platform/work_files.h"
#include "rtl/errors.h"
#include "rtl/paths.h"

namespace tw::platform {

namespace {

// Walks up from the path's folder to the first ancestor that stat reports as a folder, or to one
// that exists but cannot be asked. It stops at "/" at the latest. Example: from "/mnt/usb/a/" with
// only "/mnt" present, it tries "/mnt/usb/a" and "/mnt/usb" (both ENOENT), then returns "/mnt".
// DriveTotalSize and DriveDisplayName use it, so statvfs always gets a folder that exists.
Text NearestExistingFolder(TextView expandedPath) {
  Text folder = ExtractFilePath(expandedPath);
  for (;;) {
    // Strips one trailing delimiter so that stat and rfind see "/a/b" rather than "/a/b/"; a lone
    // "/" is kept.
    if (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    // A path with no folder part is answered with the root.
    if (folder.empty()) return u"/";
    struct stat st;
    if (::stat(Native(folder).c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return folder;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // A folder that exists but cannot be asked: this is the one to report.
      return folder;
    }
    // The root ends the climb even when stat failed on it, so the loop always ends.
    if (folder == u"/") return folder;
    size_t slash = folder.rfind(u'/');
    // Cuts off the last part; "/mnt" has its only slash at 0 and becomes "/".
    folder = slash == 0 ? Text(u"/") : folder.substr(0, slash);
  }
}

}  // namespace

char16_t PathDelimiter() { return u'/'; }
bool IsPathDelimiter(char16_t c) { return c == u'/'; }
bool IsDriveDelimiter(char16_t) { return false; }

bool CurrentFolder(Text& folder) {
  // No fixed buffer: the folder may be deeper than PATH_MAX.
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return false;
  // Bytes that are not UTF-8 are carried as escapes, as with every other name in this file.
  folder = FromUtf8Escaped(cwd);
  std::free(cwd);
  // Older C libraries answer "(unreachable)/..." for a folder outside the
  // process's root: no path to build on.
  return !folder.empty() && folder.front() == u'/';
}

Text DefaultFilesFolder() {
  Text folder;
  if (!CurrentFolder(folder)) return Text();
  // CurrentFolder succeeds only with a leading '/', so back() is safe here. "/home/u" becomes
  // "/home/u/", while "/" stays as it is.
  if (folder.back() != u'/') folder.push_back(u'/');
  return folder;
}

// Empty and absolute paths never need the current folder; only a relative one depends on
// CurrentFolder.
bool CanExpandFileName(TextView path) {
  Text folder;
  return path.empty() || path.front() == u'/' || CurrentFolder(folder);
}

Text ExpandFileName(TextView path) {
  if (path.empty()) return Text();
  Text folder;
  if (path.front() != u'/' && !CurrentFolder(folder)) return Text(path);
  Text full = path.front() == u'/' ? Text(path) : folder + u"/" + Text(path);
  // Remembered before splitting, because splitting drops the empty last part.
  bool trailing = full.back() == u'/';
  std::vector<Text> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find(u'/', i);
    if (j == Text::npos) j = full.size();
    Text part = full.substr(i, j - i);
    // Empty parts come from "//" and from the leading or trailing slash, so repeated delimiters
    // collapse.
    if (part.empty() || part == u".") {
      // nothing
    } else if (part == u"..") {
      // ".." at the root stays there: "/.." gives "/".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  Text r;
  for (const auto& p : parts) r += u"/" + p;
  // When every part cancels out ("/a/.."), the result is the root, and no second delimiter is
  // added.
  if (r.empty()) return u"/";
  if (trailing) r.push_back(u'/');
  return r;
}

Text ExtractFileDrive(TextView) { return Text(); }

std::vector<DirEntry> FindEntries(TextView pattern, uint32_t attrMask) {
  std::vector<DirEntry> result;
  Text folder = ExtractFilePath(pattern);
  Text mask = ExtractFileName(pattern);
  // An empty folder part means the current folder.
  std::string nativeFolder = Native(folder.empty() ? Text(u"./") : folder);
  DIR* dir = ::opendir(nativeFolder.c_str());
  if (!dir) return result;
  // Only the hidden, system and directory bits can exclude an entry. Here an entry only ever
  // carries the directory, archive and read-only bits, so only kAttrDirectory in the mask matters.
  // Example: a mask of kAttrArchive|kAttrReadOnly leaves folders out.
  const uint32_t excluded = ~attrMask & (kAttrHidden | kAttrSysFile | kAttrDirectory);
  int dfd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Text name = FromUtf8Escaped(e->d_name);
    if (!WildcardMatch(mask, name)) continue;
    DirEntry entry;
    entry.name = std::move(name);
    struct stat st;
    // fstatat without flags follows links. A link to a folder therefore counts as a folder, and a
    // link to a file gets its target's size.
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
      if (S_ISDIR(st.st_mode)) {
        entry.attr = kAttrDirectory;
      } else if (S_ISREG(st.st_mode)) {
        // Read-only means the owner's write bit is missing, whoever runs the program.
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
    // Work files are left out of every search; folders never are.
    if (!(entry.attr & kAttrDirectory) && IsWorkFileName(entry.name)) continue;
    if (entry.attr & excluded) continue;
    result.push_back(std::move(entry));
  }
  ::closedir(dir);
  // readdir returns entries in no particular order, so they are sorted here.
  return SortedByName(std::move(result));
}

namespace {

// One reading of the folder; false when it holds work files of the program.
bool ReadFolder(const std::string& native, TextView mask, bool withFolders, FolderListing& listing) {
  // A folder that cannot be opened counts as clean, so ListFolder returns an empty listing and
  // does not try to recover it.
  DIR* dir = ::opendir(native.c_str());
  if (!dir) return true;
  std::vector<DirEntry> files, folders;
  bool clean = true;
  const int dfd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Text name = FromUtf8Escaped(e->d_name);
    // The entry's type from the listing; a link or an unknown type is asked.
    unsigned char type = e->d_type;
    // Some file systems report DT_UNKNOWN, and a link's listed type is the link itself; both are
    // asked with a stat that follows links.
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      else if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        type = DT_REG;  // a dangling link: a file that cannot be read
      else
        continue;
    }
    // Folders are matched against the fixed "*.*" wildcard, not the caller's mask, so the mask
    // selects files only.
    if (type == DT_DIR) {
      if (withFolders && WildcardMatch(u"*.*", name)) folders.push_back(DirEntry{std::move(name), kAttrDirectory, 0});
    } else if (type == DT_REG) {
      // A work file marks the folder unclean whether or not it matches the mask, and it is never
      // listed.
      if (IsWorkFileName(name))
        clean = false;
      else if (WildcardMatch(mask, name))
        files.push_back(DirEntry{std::move(name), kAttrArchive, 0});
    }
    // FIFOs, sockets and devices are never opened.
  }
  ::closedir(dir);
  // Files and folders are sorted separately, and only their names are kept.
  for (auto& e : SortedByName(std::move(files))) listing.files.push_back(std::move(e.name));
  for (auto& e : SortedByName(std::move(folders))) listing.folders.push_back(std::move(e.name));
  return clean;
}

}  // namespace

FolderListing ListFolder(TextView folder, TextView mask, bool withFolders) {
  const std::string native = Native(folder.empty() ? Text(u"./") : Text(folder));
  FolderListing listing;
  // Only when a work file was seen does recovery run. The folder is then read a second time, and
  // that reading's result is taken as it comes.
  if (ReadFolder(native, mask, withFolders, listing)) return listing;
  RecoverFolder(folder);
  // Cleared so that the second reading does not append to the first.
  listing = FolderListing{};
  ReadFolder(native, mask, withFolders, listing);
  return listing;
}

bool FileExists(TextView path) {
  struct stat st;
  // stat follows links, so a dangling link or a FIFO is not a file here. An empty path is false
  // without a system call.
  return !path.empty() && ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(TextView path) {
  struct stat st;
  return !path.empty() && ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadWholeFile(TextView path) {
  // With O_NONBLOCK, opening a FIFO does not wait for a writer; the S_ISREG check below then
  // rejects it.
  Fd fd(::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) throw EFOpenError(ErrorText(errno));
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) throw EFOpenError(ErrorText(errno));
  if (!S_ISREG(st.st_mode)) throw EFOpenError(u"Keine Datei");
  std::string data;
  data.resize(size_t(st.st_size));
  size_t got = 0;
  for (;;) {
    // Room is made before each read, so read is never asked for zero bytes, which would look like
    // the end. This lets a file that grew since fstat be read to its end. Example: for an empty
    // file, the buffer grows to 65536, read returns 0, and the result shrinks back to 0.
    if (got == data.size()) data.resize(data.size() + (1 << 16));
    ssize_t n = ::read(fd.fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(ErrorText(errno));
    if (n == 0) break;
    got += size_t(n);
  }
  // Trims to the bytes actually read; this also covers a file that shrank.
  data.resize(got);
  return data;
}

// A throwing constructor runs no destructor, so each failing path below closes the descriptor
// itself.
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

// Loops until the buffer is full or the file ends, so a short count means the end; EINTR is
// retried.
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
  // lseek returns the new offset, which is 0 on success.
  if (::lseek(int(handle_), 0, SEEK_SET) != 0) throw EReadError(ErrorText(errno));
}

int64_t DriveTotalSize(TextView path) {
  Text folder = NearestExistingFolder(ExpandFileName(path));
  struct statvfs sv;
  if (::statvfs(Native(folder).c_str(), &sv) != 0) return -1;
  // f_blocks is counted in units of f_frsize. Example: 1000 blocks of 4096 bytes give 4096000.
  return int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
}

Text DriveDisplayName(TextView expandedPath) { return NearestExistingFolder(expandedPath); }

bool GetFileId(TextView path, FileId& id) {
  struct stat st;
  // stat follows links, so a link reports its target's device and inode.
  if (path.empty() || ::stat(Native(path).c_str(), &st) != 0) return false;
  id.volume = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  return true;
}

bool GetFileIndex(TextView path, FileId& id, bool& volumeKnown) {
  // Here the volume comes with the index at no extra cost, so it is known exactly when the call
  // succeeds.
  volumeKnown = GetFileId(path, id);
  return volumeKnown;
}

// Names are bytes and the file system tells case apart.
bool SamePathText(TextView a, TextView b) { return a == b; }

}  // namespace tw::platform
