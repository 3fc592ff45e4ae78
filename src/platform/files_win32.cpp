// The file system on Windows, through the wide (W) API: paths, searches,
// attributes, identities. Reading and rewriting: pinned_file_win32.cpp.
#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32_handle.h"
#include "platform/system.h"
#include "platform/work_files.h"
#include "rtl/errors.h"
#include "rtl/paths.h"

namespace tw::platform {

namespace {

// Text and wchar_t are both UTF-16 on Windows, so the buffer is passed as it is. The pointer is
// valid only while the Text lives.
LPCWSTR W(const Text& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

}  // namespace

char16_t PathDelimiter() { return u'\\'; }
bool IsPathDelimiter(char16_t c) { return c == u'\\'; }
bool IsDriveDelimiter(char16_t c) { return c == u':'; }

Text ExpandFileName(TextView path) {
  if (path.empty()) return Text();
  Text p(path);
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    // When the buffer is too small, the call returns the size it needs, including the terminator;
    // otherwise it returns the length without one. Example: a 300-character result first returns
    // 301, the buffer grows to 302, and the next call returns 300. A failure returns the path
    // unchanged.
    DWORD n = ::GetFullPathNameW(W(p), DWORD(buf.size()), buf.data(), nullptr);
    if (n == 0) return p;
    if (n < buf.size()) return Text(reinterpret_cast<const char16_t*>(buf.data()), n);
    buf.resize(n + 1);
  }
}

Text DefaultFilesFolder() {
  // Everything up to and including the last backslash or drive colon.
  const Text program = ProgramPath();
  // Also cuts after a drive colon, as in "C:prog.exe". The result is empty when the program path
  // has neither character.
  const size_t cut = program.find_last_of(u"\\:");
  return cut == Text::npos ? Text() : program.substr(0, cut + 1);
}

bool CanExpandFileName(TextView path) {
  if (path.empty()) return true;
  Text p(path);
  // With no buffer, the call returns the needed size, which is nonzero exactly when the path can
  // be expanded.
  return ::GetFullPathNameW(W(p), 0, nullptr, nullptr) != 0;
}

bool CurrentFolder(Text& folder) {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return false;
  std::vector<wchar_t> buf(n);
  n = ::GetCurrentDirectoryW(DWORD(buf.size()), buf.data());
  // The first call counts the terminator, the second does not. A result that no longer fits means
  // the folder changed between the calls.
  if (n == 0 || n >= buf.size()) return false;
  folder.assign(reinterpret_cast<const char16_t*>(buf.data()), n);
  return true;
}

Text ExtractFileDrive(TextView path) {
  // "C:\x" gives "C:". "\\server\share\x" gives "\\server\share", and a bare "\\server" is
  // returned whole.
  if (path.size() >= 2 && path[1] == u':') return Text(path.substr(0, 2));
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    // "\\server\share": up to the delimiter after the share.
    size_t server = path.find(u'\\', 2);
    if (server == TextView::npos) return Text(path);
    size_t share = path.find(u'\\', server + 1);
    return Text(path.substr(0, share == TextView::npos ? path.size() : share));
  }
  return Text();
}

std::vector<DirEntry> FindEntries(TextView pattern, uint32_t attrMask) {
  std::vector<DirEntry> result;
  Text p(pattern);
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(W(p), &fd);
  if (h == INVALID_HANDLE_VALUE) return result;
  // The raw Windows attribute bits share their values with the kAttr constants, so they are stored
  // and compared directly.
  const DWORD excluded = ~attrMask & (kAttrHidden | kAttrSysFile | kAttrDirectory);
  do {
    Text name(reinterpret_cast<const char16_t*>(fd.cFileName));
    if (name == u"." || name == u"..") continue;
    if (fd.dwFileAttributes & excluded) continue;
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsWorkFileName(name)) continue;
    DirEntry e;
    e.name = std::move(name);
    e.attr = fd.dwFileAttributes;
    e.size = int64_t((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    result.push_back(std::move(e));
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return SortedByName(std::move(result));
}

FolderListing ListFolder(TextView folder, TextView mask, bool withFolders) {
  const Text f(folder);
  // Recovery always runs first, because the search alone cannot tell whether the folder holds work
  // files.
  RecoverFolder(f);
  FolderListing listing;
  // The folder is joined to the mask with no delimiter, so it must end in one. Leaving
  // kAttrDirectory out of this search drops folders that match the mask.
  for (auto& e : FindEntries(f + Text(mask), kAttrReadOnly | kAttrHidden | kAttrSysFile | kAttrArchive))
    listing.files.push_back(std::move(e.name));
  if (withFolders)
    for (auto& e : FindEntries(f + u"*.*", kAttrAny))
      if (e.attr & kAttrDirectory) listing.folders.push_back(std::move(e.name));
  return listing;
}

bool FileExists(TextView path) {
  Text p(path);
  DWORD a = ::GetFileAttributesW(W(p));
  return !p.empty() && a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(TextView path) {
  Text p(path);
  DWORD a = ::GetFileAttributesW(W(p));
  return !p.empty() && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void ClearAttributes(TextView path) {
  Text p(path);
  ::SetFileAttributesW(W(p), FILE_ATTRIBUTE_NORMAL);
}

int64_t DriveTotalSize(TextView path) {
  // GetDiskFreeSpaceExW wants a root with a trailing delimiter, such as "C:\" or
  // "\\server\share\".
  Text root = IncludeTrailingPathDelimiter(ExtractFileDrive(ExpandFileName(path)));
  ULARGE_INTEGER free, total;
  if (!::GetDiskFreeSpaceExW(W(root), &free, &total, nullptr)) return -1;
  return int64_t(total.QuadPart);
}

Text DriveDisplayName(TextView expandedPath) { return AnsiUpperCase(ExtractFileDrive(expandedPath)); }

bool GetFileId(TextView path, FileId& id) {
  Text p(path);
  // An access of 0 queries metadata only. FILE_FLAG_BACKUP_SEMANTICS lets folders be opened, and
  // full sharing avoids conflicts with other programs' handles.
  Handle h(::CreateFileW(W(p), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.h, &info)) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool GetFileIndex(TextView path, FileId& id, bool& volumeKnown) {
  volumeKnown = false;
  Text p(path);
  Handle h(::CreateFileW(W(p), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return false;
  // Laid out as the FileInternalInformation result, which holds the index alone.
  struct {
    LARGE_INTEGER IndexNumber;
  } internal;
  IO_STATUS_BLOCK io;
  if (!NT_SUCCESS(::NtQueryInformationFile(h.h, &io, &internal, sizeof internal,
                                           FILE_INFORMATION_CLASS(6) /* FileInternalInformation */)))
    return false;
  // The volume is not asked here, so it stays 0 while volumeKnown remains false.
  id.volume = 0;
  id.index = uint64_t(internal.IndexNumber.QuadPart);
  return true;
}

bool SamePathText(TextView a, TextView b) { return CompareTextEqual(a, b); }

void Handle::Close() {
  if (Valid()) ::CloseHandle(h);
  // Resetting the handle makes a second Close harmless.
  h = INVALID_HANDLE_VALUE;
}

// The file is only marked for deletion through its handle. The handle is closed whether or not the
// mark succeeded, and the result tells which.
bool DeleteAndClose(Handle& handle) {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  const bool marked =
      handle.Valid() && ::SetFileInformationByHandle(handle.h, FileDispositionInfo, &dispose, sizeof dispose);
  handle.Close();
  return marked;
}

}  // namespace tw::platform
