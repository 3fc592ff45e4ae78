// Work files on Windows: each one is held open without sharing by the
// process that made it, so no other process can open (and take) it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32_handle.h"
#include "platform/work_file_format.h"
#include "platform/work_files.h"
#include "rtl/errors.h"

namespace tw::platform {

namespace {

namespace fmt = work_format;

constexpr size_t kNameMax = 255;
constexpr DWORD kCopyChunk = DWORD(1) << 20;

LPCWSTR W(const Text& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

Text ErrorText(DWORD err) { return Format(u"Systemfehler %d", {IntToStr(err)}); }

bool WriteAt(HANDLE h, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD chunk = DWORD(std::min<size_t>(size, kCopyChunk)), written = 0;
    if (!::WriteFile(h, data, chunk, &written, &at)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
    offset += written;
  }
  return true;
}

// Reads up to `size` bytes; `got` is short only at the end of the file.
bool ReadAt(HANDLE h, char* data, size_t size, uint64_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    OVERLAPPED at{};
    at.Offset = DWORD((offset + got) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD((offset + got) >> 32);
    DWORD chunk = DWORD(std::min<size_t>(size - got, kCopyChunk)), n = 0;
    if (!::ReadFile(h, data + got, chunk, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  return true;
}

bool Truncate(HANDLE h, uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(size);
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

uint64_t SizeOf(HANDLE h) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(h, &size) ? uint64_t(size.QuadPart) : 0;
}

bool IdentityOf(HANDLE h, uint64_t& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Marks a held file for deletion when its handle closes, so that no other
// process can take its name meanwhile; the name-based way when that fails.
void DeleteHeld(Handle& h, const Text& path) {
  if (!DeleteAndClose(h)) ::DeleteFileW(W(path));
}

Text NameFromBytes(const std::string& bytes) {
  Text name;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    name.push_back(char16_t(uint8_t(bytes[i]) | (uint16_t(uint8_t(bytes[i + 1])) << 8)));
  return name;
}

// The name cut back to `limit` units, never between the halves of a pair.
Text CutName(Text name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t cut = limit;
  if (cut > 0 && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;
  name.resize(cut);
  return name;
}

// Creates a new file with a fresh name, held without sharing. `access` is
// the handle's access; DELETE is always added so the maker can remove it.
HANDLE CreateHeld(const Text& folder, const std::function<Text()>& makeName, DWORD access, Text& path) {
  for (int attempt = 0;; ++attempt) {
    path = folder + makeName();
    HANDLE h = ::CreateFileW(W(path), access | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD err = ::GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 100) return h;
  }
}

// Console control events (Ctrl+C, closing the window, logoff) wait while an
// in-place write runs; then the default handler ends the process.
std::atomic<int> writesInPlace{0};

BOOL WINAPI WaitForInPlaceWrite(DWORD) {
  while (writesInPlace.load() > 0) ::Sleep(10);
  return FALSE;
}

class TerminationDeferred {
 public:
  TerminationDeferred() {
    static const bool installed = ::SetConsoleCtrlHandler(&WaitForInPlaceWrite, TRUE) != 0;
    (void)installed;
    ++writesInPlace;
  }
  ~TerminationDeferred() { --writesInPlace; }
  TerminationDeferred(const TerminationDeferred&) = delete;
  TerminationDeferred& operator=(const TerminationDeferred&) = delete;
};

bool CopyContent(HANDLE journal, uint64_t contentAt, uint64_t contentSize, HANDLE target) {
  std::string buffer(size_t(std::min<uint64_t>(contentSize, kCopyChunk)), '\0');
  for (uint64_t done = 0; done < contentSize;) {
    size_t want = size_t(std::min<uint64_t>(contentSize - done, buffer.size())), got = 0;
    if (!ReadAt(journal, buffer.data(), want, contentAt + done, got)) return false;
    if (got != want) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    if (!WriteAt(target, buffer.data(), got, done)) return false;
    done += got;
  }
  return Truncate(target, contentSize) && ::FlushFileBuffers(target);
}

bool ReadCommittedJournal(HANDLE h, fmt::JournalHeader& header, size_t& headerSize, uint64_t& contentSize) {
  const uint64_t size = SizeOf(h);
  std::string head(size_t(std::min<uint64_t>(size, fmt::kMaxHeaderSize)), '\0');
  size_t got = 0;
  if (!ReadAt(h, head.data(), head.size(), 0, got)) return false;
  head.resize(got);
  if (!fmt::DecodeHeader(head, header, headerSize)) return false;
  if (size < headerSize + fmt::kCommitMarkSize) return false;
  std::string mark(fmt::kCommitMarkSize, '\0');
  if (!ReadAt(h, mark.data(), mark.size(), size - mark.size(), got) || got != mark.size()) return false;
  uint64_t checksum = 0;
  if (!fmt::DecodeCommitMark(mark, contentSize, checksum)) return false;
  if (headerSize + contentSize + fmt::kCommitMarkSize != size) return false;
  uint64_t state = fmt::kChecksumStart;
  std::string buffer(size_t(std::min<uint64_t>(contentSize, kCopyChunk)), '\0');
  for (uint64_t done = 0; done < contentSize;) {
    size_t want = size_t(std::min<uint64_t>(contentSize - done, buffer.size()));
    if (!ReadAt(h, buffer.data(), want, headerSize + done, got) || got != want) return false;
    state = fmt::Checksum(state, buffer.data(), got);
    done += got;
  }
  return state == checksum;
}

// True when the journal has served (written over its target, or the target
// is gone or another file by now); false when the target is there but could
// not be written, so the journal must stay.
bool ApplyJournal(const Text& folder, HANDLE journal, const fmt::JournalHeader& header, size_t headerSize,
                  uint64_t contentSize) {
  const Text name = NameFromBytes(header.name);
  if (name.empty() || name.find_first_of(u"\\/:") != Text::npos || name == u"." || name == u"..") return true;
  const Text path = folder + name;
  const DWORD attr = ::GetFileAttributesW(W(path));
  if (attr == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }
  if (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // The read-only attribute is lifted for the open alone.
  const bool lift = (attr & FILE_ATTRIBUTE_READONLY) != 0;
  if (lift) ::SetFileAttributesW(W(path), attr & ~DWORD(FILE_ATTRIBUTE_READONLY));
  Handle target(::CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (lift) ::SetFileAttributesW(W(path), attr);
  if (!target.Valid()) return false;
  uint64_t volume = 0, index = 0;
  if (!IdentityOf(target.h, volume, index)) return false;
  if (volume != header.volume || index != header.index) return true;
  TerminationDeferred deferred;
  return CopyContent(journal, headerSize, contentSize, target.h);
}

// A backup is the old file that a replace moved aside: a replace killed before
// the new file took its name leaves the name empty, and the backup goes back.
// A backup whose name was cut to fit cannot name its target and stays.
void RecoverBackup(const Text& folder, const Text& name) {
  const Text target = fmt::BackupTarget(name, u'~');
  if (target.empty() || name.size() >= kNameMax) return;
  const Text path = folder + name;
  {
    // Without sharing: fails while the maker (or anyone) holds it open.
    Handle h(::CreateFileW(W(path), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.Valid()) return;
    if (::GetFileAttributesW(W(folder + target)) != INVALID_FILE_ATTRIBUTES) {
      ::SetFileAttributesW(W(path), FILE_ATTRIBUTE_NORMAL);
      DeleteHeld(h, path);
      return;
    }
  }
  ::MoveFileExW(W(path), W(folder + target), MOVEFILE_WRITE_THROUGH);
}

void RecoverEntry(const Text& folder, const Text& name) {
  if (!fmt::BackupTarget(name, u'~').empty()) {
    RecoverBackup(folder, name);
    return;
  }
  const Text path = folder + name;
  // Without sharing: fails while the maker (or anyone) holds it open.
  Handle h(::CreateFileW(W(path), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  if (!h.Valid()) return;
  if (name.rfind(fmt::kJournalPrefix, 0) == 0) {
    fmt::JournalHeader header;
    size_t headerSize = 0;
    uint64_t contentSize = 0;
    if (ReadCommittedJournal(h.h, header, headerSize, contentSize) &&
        !ApplyJournal(folder, h.h, header, headerSize, contentSize))
      return;  // keep it for a run that can write the target
  }
  // A read-only leftover cannot be deleted as it is.
  ::SetFileAttributesW(W(path), FILE_ATTRIBUTE_NORMAL);
  DeleteHeld(h, path);
}

class JournalSink : public ByteSink {
 public:
  JournalSink(HANDLE h, uint64_t start) : h_(h), start_(start) {}
  void Write(const char* data, size_t size) override {
    if (!WriteAt(h_, data, size, start_ + written)) throw EWriteError(ErrorText(::GetLastError()));
    checksum = fmt::Checksum(checksum, data, size);
    written += size;
  }
  uint64_t written = 0, checksum = fmt::kChecksumStart;

 private:
  HANDLE h_;
  uint64_t start_;
};

}  // namespace

std::string work_format::JournalNameBytes(TextView name) {
  std::string bytes;
  for (char16_t c : name) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  return bytes;
}

bool IsWorkFileName(TextView name) { return fmt::MatchesWorkFileName(name, u'~', true); }

void RecoverFolder(TextView folder) {
  const Text base(folder);
  WIN32_FIND_DATAW fd;
  HANDLE find = ::FindFirstFileW(W(base + u"*"), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<Text> leftovers;
  do {
    Text name(reinterpret_cast<const char16_t*>(fd.cFileName));
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsWorkFileName(name)) leftovers.push_back(name);
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
  for (const Text& name : leftovers) RecoverEntry(base, name);
}

intptr_t CreateTemporaryFile(TextView folder, TextView name, Text& tempPath) {
  const Text base = u"~" + CutName(Text(name), kNameMax - 2 - fmt::kRandomLength - 6);
  HANDLE h = CreateHeld(
      Text(folder), [&] { return base + u"." + fmt::RandomPart() + fmt::kTemporarySuffix; }, GENERIC_WRITE,
      tempPath);
  if (h == INVALID_HANDLE_VALUE) throw EFCreateError(ErrorText(::GetLastError()));
  return reinterpret_cast<intptr_t>(h);
}

void WriteInPlaceJournaled(TextView folder, TextView name, intptr_t file,
                           const std::function<void(ByteSink&)>& produce) {
  const HANDLE target = reinterpret_cast<HANDLE>(file);
  const Text folderText(folder);
  fmt::JournalHeader header;
  header.name = fmt::JournalNameBytes(name);
  if (!IdentityOf(target, header.volume, header.index)) throw EFCreateError(ErrorText(::GetLastError()));
  {
    // The journal finds its target by name; it must lead to this very file.
    Handle byName(::CreateFileW(W(folderText + Text(name)), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    uint64_t volume = 0, index = 0;
    if (!byName.Valid() || !IdentityOf(byName.h, volume, index) || volume != header.volume || index != header.index)
      throw EFCreateError(u"Die Datei hat ihren Namen gewechselt");
  }
  header.oldSize = SizeOf(target);

  // The old bytes, to be put back if the target cannot be written.
  std::string old(size_t(header.oldSize), '\0');
  size_t got = 0;
  if (!ReadAt(target, old.data(), old.size(), 0, got)) throw EFCreateError(ErrorText(::GetLastError()));
  old.resize(got);

  Text journalPath;
  Handle journal(CreateHeld(
      folderText, [] { return Text(fmt::kJournalPrefix) + fmt::RandomPart(); }, GENERIC_READ | GENERIC_WRITE,
      journalPath));
  if (!journal.Valid()) throw EFCreateError(ErrorText(::GetLastError()));

  const std::string head = fmt::EncodeHeader(header);
  JournalSink sink(journal.h, head.size());
  std::unique_ptr<TerminationDeferred> deferred;
  try {
    if (!WriteAt(journal.h, head.data(), head.size(), 0)) throw EWriteError(ErrorText(::GetLastError()));
    produce(sink);
    if (!::FlushFileBuffers(journal.h)) throw EWriteError(ErrorText(::GetLastError()));
    // From the commit on the target may change: control events wait.
    deferred = std::make_unique<TerminationDeferred>();
    const std::string mark = fmt::EncodeCommitMark(sink.written, sink.checksum);
    if (!WriteAt(journal.h, mark.data(), mark.size(), head.size() + sink.written) || !::FlushFileBuffers(journal.h))
      throw EWriteError(ErrorText(::GetLastError()));
  } catch (...) {
    DeleteHeld(journal, journalPath);
    throw;
  }
  if (!CopyContent(journal.h, head.size(), sink.written, target)) {
    const DWORD err = ::GetLastError();
    // Put the old bytes back; if even that fails the committed journal stays
    // for the next run, which completes the new content.
    if (WriteAt(target, old.data(), old.size(), 0) && Truncate(target, old.size()) && ::FlushFileBuffers(target))
      DeleteHeld(journal, journalPath);
    throw EWriteError(ErrorText(err));
  }
  DeleteHeld(journal, journalPath);
}

intptr_t OpenFileForUpdate(TextView path) {
  const Text p(path);
  HANDLE h = ::CreateFileW(W(p), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? intptr_t(-1) : reinterpret_cast<intptr_t>(h);
}

void CloseFileHandle(intptr_t file) {
  if (file != -1 && file != 0) ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace tw::platform
