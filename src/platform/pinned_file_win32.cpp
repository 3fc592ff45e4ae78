// Reading and rewriting files on Windows: the pinned file of the walk, its
// replace through ReplaceFileW, and the path forms built on it.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32_handle.h"
#include "platform/work_file_format.h"
#include "platform/work_files.h"
#include "rtl/errors.h"
#include "rtl/paths.h"

namespace tw::platform {

namespace {

LPCWSTR W(const Text& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

Text ErrorText(DWORD err) { return Format(u"Systemfehler %d", {IntToStr(err)}); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes that belong to a file's content and survive its rewrite.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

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
  void Write(const char* data, size_t size) override { WriteAll(h_, data, size); }

 private:
  HANDLE h_;
};

// Up to `size` bytes from the handle's position; fewer only at the end.
size_t ReadUpTo(HANDLE h, char* buffer, size_t size) {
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

void SeekToStart(HANDLE h) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) throw EReadError(ErrorText(::GetLastError()));
}

// Everything from the start of the file.
std::string ReadAll(HANDLE h) {
  SeekToStart(h);
  LARGE_INTEGER size{};
  ::GetFileSizeEx(h, &size);
  std::string data(size_t(size.QuadPart), '\0');
  size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() + (1 << 16));
    size_t n = ReadUpTo(h, data.data() + got, data.size() - got);
    got += n;
    if (got < data.size()) break;
  }
  data.resize(got);
  return data;
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

int64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

FILETIME FileTimeOf(const LARGE_INTEGER& t) { return FILETIME{DWORD(t.LowPart), DWORD(t.HighPart)}; }

// What GetFileInformationByHandle gives, but the volume serial: Wine asks its
// mount manager (another process) for that, so it is taken only when needed.
bool InfoWithoutVolume(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  struct {
    LARGE_INTEGER IndexNumber;
  } internal;
  IO_STATUS_BLOCK io;
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
      !NT_SUCCESS(::NtQueryInformationFile(h, &io, &internal, sizeof internal,
                                           FILE_INFORMATION_CLASS(6) /* FileInternalInformation */)))
    return false;
  info = BY_HANDLE_FILE_INFORMATION{};
  info.dwFileAttributes = basic.FileAttributes;
  info.ftCreationTime = FileTimeOf(basic.CreationTime);
  info.ftLastAccessTime = FileTimeOf(basic.LastAccessTime);
  info.ftLastWriteTime = FileTimeOf(basic.LastWriteTime);
  info.nFileSizeHigh = DWORD(uint64_t(standard.EndOfFile.QuadPart) >> 32);
  info.nFileSizeLow = DWORD(uint64_t(standard.EndOfFile.QuadPart) & 0xFFFFFFFFu);
  info.nNumberOfLinks = standard.NumberOfLinks;
  info.nFileIndexHigh = DWORD(uint64_t(internal.IndexNumber.QuadPart) >> 32);
  info.nFileIndexLow = DWORD(uint64_t(internal.IndexNumber.QuadPart) & 0xFFFFFFFFu);
  return true;
}

// Same file, same size, same last write, same number of names: nothing was
// written in between, and a replace cannot split a name added meanwhile.
bool Unchanged(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return IdOf(a) == IdOf(b) && SizeOf(a) == SizeOf(b) &&
         ::CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 && a.nNumberOfLinks == b.nNumberOfLinks;
}

// Unchanged, for a handle whose volume is known to be the pinned file's (the
// pinned handle itself, or one already checked): the volume is not asked again.
bool UnchangedOnVolume(const BY_HANDLE_FILE_INFORMATION& pinned, HANDLE h) {
  BY_HANDLE_FILE_INFORMATION now;
  if (!InfoWithoutVolume(h, now)) return false;
  now.dwVolumeSerialNumber = pinned.dwVolumeSerialNumber;
  return Unchanged(pinned, now);
}

// Sets the attributes through a handle with FILE_WRITE_ATTRIBUTES; zero times
// leave the file's times as they are.
bool SetAttributes(HANDLE h, DWORD attributes, const FILETIME* creation = nullptr) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (creation) {
    basic.CreationTime.LowPart = creation->dwLowDateTime;
    basic.CreationTime.HighPart = LONG(creation->dwHighDateTime);
  }
  return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// The name under which a replace keeps the old file until the new one is in
// place; the next run over the folder puts it back if a kill came between.
Text BackupNameBeside(const Text& target) {
  Text folder = ExtractFilePath(target);
  Text name = ExtractFileName(target);
  // Within 255 units; a name cut here leaves a backup that no run puts back.
  if (name.size() > 239) name.resize(239);
  return folder + u"~" + name + u"." + work_format::RandomPart() + work_format::kBackupSuffix;
}

// "\\?\C:\x" as "C:\x"; other forms unchanged.
Text WithoutLongPathPrefix(const Text& path) {
  if (path.size() >= 6 && path.compare(0, 4, u"\\\\?\\") == 0 && path[5] == u':') return path.substr(4);
  return path;
}

// The path of what the handle is open on, links resolved by the handle itself.
// Asked for every file that is rewritten: Wine shows a Unix symbolic link as a
// plain file without the reparse-point attribute.
Text FinalPathOf(HANDLE h, const Text& fallback) {
  std::vector<wchar_t> buf(1024);
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return fallback;
    if (n < buf.size()) return Text(reinterpret_cast<const char16_t*>(buf.data()), n);
    buf.resize(n + 1);
  }
}

// A new file beside a target, held without sharing until it is moved into
// place, so that no other run takes it; removed unless it was moved.
struct TemporaryFile {
  Text path;
  Handle out;
  bool moved = false;

  // Throws EFCreateError.
  explicit TemporaryFile(const Text& target) {
    out.h = reinterpret_cast<HANDLE>(CreateTemporaryFile(ExtractFilePath(target), ExtractFileName(target), path));
  }
  ~TemporaryFile() {
    if (!moved && !DeleteAndClose(out)) ::DeleteFileW(W(path));
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Writes the content and flushes it to disk.
  void Fill(const std::function<void(ByteSink&)>& produce) {
    HandleSink sink(out.h);
    produce(sink);
    if (!::FlushFileBuffers(out.h)) throw EWriteError(ErrorText(::GetLastError()));
  }
};

// What a pinned file holds on to.
struct Pin {
  Text path;    // the name as the walk gave it
  // Opened for reading with readers alone sharing it: while it is open, no
  // other program can write, rename or delete the file.
  Handle read;
  BY_HANDLE_FILE_INFORMATION info{};  // when pinned
  bool volumeKnown = false;  // info.dwVolumeSerialNumber is taken on first need
  // Taken only when the file is rewritten (most files are not; under Wine each
  // costs server round trips).
  Text target;  // the file the name leads to, links resolved by the read handle
  // The file opened by its target name with attribute rights only, sharing
  // everything: it stays open across the replace and follows the file to any
  // name.
  Handle attributes;
};

// A rewrite made ready ahead of its commit.
struct Prepared {
  // More than one name: the file is written in place at the commit.
  std::function<void(ByteSink&)> produce;
  // One name: the new content, complete and flushed, beside the target.
  std::optional<TemporaryFile> temp;
  // Attribute rights on the new file, open across the replace: read-only is
  // set through it once the file is in place. Only for read-only files.
  Handle fresh;
};

// Completes the pinned identity with the volume, through the read handle.
bool KnowVolume(Pin& pin) {
  if (pin.volumeKnown) return true;
  BY_HANDLE_FILE_INFORMATION full;
  if (!pin.read.Valid() || !::GetFileInformationByHandle(pin.read.h, &full)) return false;
  pin.info.dwVolumeSerialNumber = full.dwVolumeSerialNumber;
  pin.volumeKnown = true;
  return true;
}

// The attributes that the new content takes over; read-only is set last,
// after the replace.
DWORD KeptAttributes(const Pin& pin) { return pin.info.dwFileAttributes & kKeptAttributes; }

// Just before the file is changed: it is as it was read, and its names still
// lead to it. The target's name is opened once for both: the check, and the
// attribute handle that goes with the file across the replace.
void CheckAndHoldByName(Pin& pin) {
  if (!KnowVolume(pin)) throw EWriteError(ErrorText(::GetLastError()));
  if (!UnchangedOnVolume(pin.info, pin.read.h)) throw EWriteError(u"Datei wurde verändert");
  pin.attributes.Close();
  pin.attributes.h = ::CreateFileW(W(pin.target), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (!pin.attributes.Valid())
    pin.attributes.h =
        ::CreateFileW(W(pin.target), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION byName;
  if (!pin.attributes.Valid() || !::GetFileInformationByHandle(pin.attributes.h, &byName) ||
      !(IdOf(byName) == IdOf(pin.info))) {
    pin.attributes.Close();
    throw EWriteError(u"Name führt zu anderer Datei");
  }
  // A link on the way may have been pointed elsewhere.
  FileId id;
  const bool linkOnTheWay = !SamePathText(pin.path, WithoutLongPathPrefix(pin.target));
  if (linkOnTheWay && (!GetFileId(pin.path, id) || !(id == IdOf(pin.info))))
    throw EWriteError(u"Name führt zu anderer Datei");
}

// Puts the read-only attribute back on the pinned file when its rewrite ends
// without moving the new content into place.
struct ReadOnlyLift {
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD attributes = 0;
  bool lifted = false;
  void Lift(const Pin& pin) {
    attributes = KeptAttributes(pin);
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
    h = pin.attributes.h;
    if (!SetAttributes(h, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
      throw EWriteError(u"Schreibschutz nicht aufhebbar");
    lifted = true;
  }
  void PutBack() {
    if (lifted) SetAttributes(h, attributes);
    lifted = false;
  }
  ~ReadOnlyLift() { PutBack(); }
};

// More than one hard link: the file itself is written, through a handle
// reopened from the attribute one. (Wine reopens by the name the handle was
// opened with, so the identity is checked once more.)
void CommitInPlace(Pin& pin, const std::function<void(ByteSink&)>& produce) {
  CheckAndHoldByName(pin);
  ReadOnlyLift readOnly;
  readOnly.Lift(pin);
  // The pin's share mode refuses every writer, this one too, so it ends here.
  pin.read.Close();
  Handle out(::ReOpenFile(pin.attributes.h, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0));
  if (!out.Valid()) throw EFCreateError(ErrorText(::GetLastError()));
  // The open handle keeps its rights: read-only goes back before any byte
  // changes, so a kill during the write leaves it set.
  readOnly.PutBack();
  BY_HANDLE_FILE_INFORMATION now;
  if (!::GetFileInformationByHandle(out.h, &now) || !Unchanged(pin.info, now))
    throw EWriteError(u"Datei wurde verändert");
  WriteInPlaceJournaled(ExtractFilePath(pin.target), ExtractFileName(pin.target), reinterpret_cast<intptr_t>(out.h),
                        produce);
  // Writing marks the file for archiving; it keeps the attributes it had.
  SetAttributes(pin.attributes.h, KeptAttributes(pin));
}

// One hard link, ahead of the commit: the new content in a temporary file
// beside the target, flushed.
void PrepareReplace(const Pin& pin, Prepared& prepared, const std::function<void(ByteSink&)>& produce) {
  const DWORD kept = KeptAttributes(pin);
  TemporaryFile& temp = prepared.temp.emplace(pin.target);
  // ReplaceFileW on Windows carries attributes and creation time over itself;
  // Wine's only moves the files, so the new file takes them here already
  // (read-only last, after the replace), before the flush.
  SetAttributes(temp.out.h, kept & ~DWORD(FILE_ATTRIBUTE_READONLY), &pin.info.ftCreationTime);
  temp.Fill(produce);
  if (kept & FILE_ATTRIBUTE_READONLY)
    prepared.fresh.h = ::ReOpenFile(temp.out.h, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, 0);
}

// The backup holds the pinned file, unchanged: then it goes, through the very
// handle that checked it (Wine deletes through a handle by the name it was
// opened with, which is this one's).
bool RemoveBackupOfPinned(const Pin& pin, const Text& backup) {
  Handle old(::CreateFileW(W(backup), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  // The attribute handle's volume was checked when it was opened.
  if (!old.Valid() || !::GetFileInformationByHandle(old.h, &info) || !(IdOf(info) == IdOf(pin.info)) ||
      !UnchangedOnVolume(pin.info, pin.attributes.h))
    return false;
  DeleteAndClose(old);
  return true;
}

// One hard link: the prepared file moved over the target by ReplaceFileW.
void CommitReplace(Pin& pin, Prepared& prepared) {
  const DWORD kept = KeptAttributes(pin);
  TemporaryFile& temp = *prepared.temp;
  CheckAndHoldByName(pin);
  ReadOnlyLift readOnly;
  readOnly.Lift(pin);
  // ReplaceFileW must move the target away, which the pin's share mode
  // refuses, so the pin ends here, just before the replace. The attribute
  // handle and the backup name show afterwards whether what was replaced is
  // the pinned file, unchanged; if not, it is put back.
  pin.read.Close();
  {
    // Another program's open handle is ReplaceFileW's to judge; missing
    // write access is refused here, since the replace would not need it.
    Handle probe(::ReOpenFile(pin.attributes.h, FILE_WRITE_DATA, kShareAll, 0));
    if (!probe.Valid() && ::GetLastError() == ERROR_ACCESS_DENIED) throw EWriteError(u"Kein Schreibrecht");
  }
  // ReplaceFileW opens the new file without sharing.
  temp.out.Close();
  const Text backup = BackupNameBeside(pin.target);
  if (!::ReplaceFileW(W(pin.target), W(temp.path), W(backup), 0, nullptr, nullptr)) {
    const DWORD err = ::GetLastError();
    // The target was moved to the backup name, but the new file not into place.
    if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) ::MoveFileExW(W(backup), W(pin.target), MOVEFILE_WRITE_THROUGH);
    throw EWriteError(ErrorText(err));
  }
  temp.moved = true;
  // Read-only back first of all: the instant without it is as short as can be.
  if (prepared.fresh.Valid()) SetAttributes(prepared.fresh.h, kept);

  if (!RemoveBackupOfPinned(pin, backup)) {
    // Something else lay under the name, or the file changed in between: it
    // goes back, over the new file (which must be writable for that).
    if (prepared.fresh.Valid()) SetAttributes(prepared.fresh.h, kept & ~DWORD(FILE_ATTRIBUTE_READONLY));
    ::MoveFileExW(W(backup), W(pin.target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    throw EWriteError(u"Datei wurde verändert");
  }
  readOnly.lifted = false;  // the old file is gone; the new one carries the attributes
}

}  // namespace

std::string ReadWholeFile(TextView path) {
  Text p(path);
  // Readers may share; a file held open for writing elsewhere fails to open.
  Handle h(::CreateFileW(W(p), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.Valid()) throw EFOpenError(ErrorText(::GetLastError()));
  return ReadAll(h.h);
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

size_t FileReader::Read(char* buffer, size_t size) { return ReadUpTo(reinterpret_cast<HANDLE>(handle_), buffer, size); }

void FileReader::Rewind() { SeekToStart(reinterpret_cast<HANDLE>(handle_)); }

struct PinnedFile::State : Pin {
  std::unique_ptr<Prepared> prepared;  // until the commit
};

PinnedFile::PinnedFile(TextView path) : state_(nullptr) {
  auto state = std::make_unique<State>();
  state->path = Text(path);
  state->read.h = ::CreateFileW(W(state->path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (!state->read.Valid()) throw EFOpenError(ErrorText(::GetLastError()));
  if (::GetFileType(state->read.h) != FILE_TYPE_DISK || !InfoWithoutVolume(state->read.h, state->info) ||
      (state->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    throw EFOpenError(u"Keine Datei");
  id_ = IdOf(state->info);
  size_ = SizeOf(state->info);
  state_ = state.release();
}

// A prepared rewrite that was never committed takes its temporary file along.
PinnedFile::~PinnedFile() { delete state_; }

FileId PinnedFile::Id() {
  if (!volumeKnown_) {
    if (!KnowVolume(*state_)) throw EReadError(ErrorText(::GetLastError()));
    id_ = IdOf(state_->info);
    volumeKnown_ = true;
  }
  return id_;
}

size_t PinnedFile::Read(char* buffer, size_t size) {
  if (!state_->read.Valid()) throw EReadError(u"Datei nicht geöffnet");
  return ReadUpTo(state_->read.h, buffer, size);
}

void PinnedFile::Rewind() {
  if (!state_->read.Valid()) throw EReadError(u"Datei nicht geöffnet");
  SeekToStart(state_->read.h);
}

void PinnedFile::Rewrite(const std::function<void(ByteSink&)>& produce) {
  PrepareRewrite(produce);
  CommitRewrite();
}

void PinnedFile::PrepareRewrite(std::function<void(ByteSink&)> produce) {
  State& pin = *state_;
  pin.prepared.reset();
  if (!pin.read.Valid()) throw EWriteError(u"Datei nicht geöffnet");
  if (pin.target.empty()) pin.target = FinalPathOf(pin.read.h, pin.path);
  // Asked here, ahead of the commit: while the read handle is open, the
  // pinned file's volume cannot change.
  if (!KnowVolume(pin)) throw EWriteError(ErrorText(::GetLastError()));
  id_ = IdOf(pin.info);
  volumeKnown_ = true;
  auto prepared = std::make_unique<Prepared>();
  // The number of names when pinned decides; the commit refuses a file whose
  // number changed since.
  if (pin.info.nNumberOfLinks > 1)
    prepared->produce = std::move(produce);
  else
    PrepareReplace(pin, *prepared, produce);
  pin.prepared = std::move(prepared);
}

void PinnedFile::CommitRewrite() {
  State& pin = *state_;
  // Whatever happens, nothing prepared outlives the commit.
  const std::unique_ptr<Prepared> prepared = std::move(pin.prepared);
  if (!prepared) throw EWriteError(u"Nichts vorbereitet");
  if (!pin.read.Valid()) throw EWriteError(u"Datei nicht geöffnet");
  if (prepared->temp)
    CommitReplace(pin, *prepared);
  else
    CommitInPlace(pin, prepared->produce);
}

void RewriteFile(TextView path, const std::function<void(ByteSink&)>& produce) {
  Text p(path);
  if (::GetFileAttributesW(W(p)) != INVALID_FILE_ATTRIBUTES) {
    std::optional<PinnedFile> pinned;
    try {
      pinned.emplace(p);
    } catch (const EFOpenError& e) {
      throw EFCreateError(e.Message());
    }
    pinned->Rewrite(produce);
    return;
  }
  // A new file: complete before it appears under its name.
  TemporaryFile temp(ExpandFileName(p));
  temp.Fill(produce);
  temp.out.Close();
  // No replace: a file that appeared meanwhile is not overwritten unseen.
  if (!::MoveFileExW(W(temp.path), W(p), MOVEFILE_WRITE_THROUGH)) throw EWriteError(ErrorText(::GetLastError()));
  temp.moved = true;
}

}  // namespace tw::platform
