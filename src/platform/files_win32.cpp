// The file system on Windows, through the wide (W) API.
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/work_files.h"
#include "rtl/errors.h"
#include "rtl/paths.h"

namespace tw::platform {

namespace {

LPCWSTR W(const Text& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

Text ErrorText(DWORD err) { return Format(u"Systemfehler %d", {IntToStr(err)}); }

// Closes a handle on every way out.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE x) : h(x) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  void Close() {
    if (Valid()) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

void WriteAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
    DWORD written = 0;
    if (!::WriteFile(h, data, chunk, &written, nullptr) || written == 0)
      throw EWriteError(ErrorText(::GetLastError()));
    data += written;
    size -= written;
  }
}

class HandleSink : public ByteSink {
 public:
  explicit HandleSink(HANDLE h) : h_(h) {}
  void Write(const char* data, size_t size) override {
    WriteAll(h_, data, size);
    written_ += size;
  }
  uint64_t Written() const { return written_; }

 private:
  HANDLE h_;
  uint64_t written_ = 0;
};

// The path a link points to, so that the link itself stays a link. Asked
// for every file: Wine shows a Unix symbolic link as a plain file without
// the reparse-point attribute.
Text FinalPath(const Text& path) {
  Handle h(::CreateFileW(W(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return path;
  std::vector<wchar_t> buf(1024);
  DWORD n = ::GetFinalPathNameByHandleW(h.h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
  if (n == 0 || n >= buf.size()) return path;
  return Text(reinterpret_cast<const char16_t*>(buf.data()), n);
}

// Writes the new content over a hard-linked file in place, journaled.
void RewriteInPlace(const Text& target, const std::function<void(ByteSink&)>& produce) {
  Handle h(::CreateFileW(W(target), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) throw EFCreateError(ErrorText(::GetLastError()));
  WriteInPlaceJournaled(ExtractFilePath(target), ExtractFileName(target), reinterpret_cast<intptr_t>(h.h), produce);
}

}  // namespace

char16_t PathDelimiter() { return u'\\'; }
bool IsPathDelimiter(char16_t c) { return c == u'\\'; }
bool IsDriveDelimiter(char16_t c) { return c == u':'; }

Text ExpandFileName(TextView path) {
  if (path.empty()) return Text();
  Text p(path);
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetFullPathNameW(W(p), DWORD(buf.size()), buf.data(), nullptr);
    if (n == 0) return p;
    if (n < buf.size()) return Text(reinterpret_cast<const char16_t*>(buf.data()), n);
    buf.resize(n + 1);
  }
}

Text ExtractFileDrive(TextView path) {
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

int64_t FileGetAttr(TextView path) {
  Text p(path);
  DWORD a = ::GetFileAttributesW(W(p));
  return a == INVALID_FILE_ATTRIBUTES ? -1 : int64_t(a);
}

void ClearAttributes(TextView path) {
  Text p(path);
  ::SetFileAttributesW(W(p), FILE_ATTRIBUTE_NORMAL);
}

void ClearAttributesForWork(TextView path) { ClearAttributes(path); }

void RestoreAttributes(TextView path, int64_t attr) {
  if (attr < 0) return;
  Text p(path);
  ::SetFileAttributesW(W(p), attr == 0 ? FILE_ATTRIBUTE_NORMAL : DWORD(attr));
}

std::string ReadWholeFile(TextView path) {
  Text p(path);
  // Readers may share; a file held open for writing elsewhere fails to open.
  Handle h(::CreateFileW(W(p), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.Valid()) throw EFOpenError(ErrorText(::GetLastError()));
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h.h, &size)) throw EReadError(ErrorText(::GetLastError()));
  std::string data(size_t(size.QuadPart), '\0');
  size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() + (1 << 16));
    DWORD chunk = DWORD(std::min<size_t>(data.size() - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(h.h, data.data() + got, chunk, &n, nullptr)) throw EReadError(ErrorText(::GetLastError()));
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return data;
}

FileReader::FileReader(TextView path) : handle_(-1) {
  Text p(path);
  // Readers may share; a file held open for writing elsewhere fails to open.
  HANDLE h = ::CreateFileW(W(p), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFOpenError(ErrorText(::GetLastError()));
  handle_ = reinterpret_cast<intptr_t>(h);
  LARGE_INTEGER size;
  if (::GetFileSizeEx(h, &size)) size_ = int64_t(size.QuadPart);
}

FileReader::~FileReader() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

size_t FileReader::Read(char* buffer, size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  size_t total = 0;
  while (total < size) {
    DWORD chunk = DWORD(std::min<size_t>(size - total, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(h, buffer + total, chunk, &n, nullptr)) throw EReadError(ErrorText(::GetLastError()));
    if (n == 0) break;
    total += n;
  }
  return total;
}

void FileReader::Rewind() {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), zero, nullptr, FILE_BEGIN))
    throw EReadError(ErrorText(::GetLastError()));
}

void RewriteFile(TextView path, const std::function<void(ByteSink&)>& produce) {
  Text target = FinalPath(Text(path));
  {
    Handle h(::CreateFileW(W(target), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (h.Valid() && ::GetFileInformationByHandle(h.h, &info) && info.nNumberOfLinks > 1) {
      h.Close();
      RewriteInPlace(target, produce);
      return;
    }
  }
  Text temp;
  Handle h(reinterpret_cast<HANDLE>(CreateTemporaryFile(ExtractFilePath(target), ExtractFileName(target), temp)));
  try {
    HandleSink sink(h.h);
    produce(sink);
    if (!::FlushFileBuffers(h.h)) throw EWriteError(ErrorText(::GetLastError()));
    h.Close();
    // MoveFileExW replaces the target in one step; a plain rename would not
    // replace an existing file.
    if (!::MoveFileExW(W(temp), W(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      throw EWriteError(ErrorText(::GetLastError()));
  } catch (...) {
    h.Close();
    ::DeleteFileW(W(temp));
    throw;
  }
}

int64_t DriveTotalSize(TextView path) {
  Text root = IncludeTrailingPathDelimiter(ExtractFileDrive(ExpandFileName(path)));
  ULARGE_INTEGER free, total;
  if (!::GetDiskFreeSpaceExW(W(root), &free, &total, nullptr)) return -1;
  return int64_t(total.QuadPart);
}

Text DriveDisplayName(TextView expandedPath) { return AnsiUpperCase(ExtractFileDrive(expandedPath)); }

bool GetFileId(TextView path, FileId& id) {
  Text p(path);
  Handle h(::CreateFileW(W(p), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.h, &info)) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace tw::platform
