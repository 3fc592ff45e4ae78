// The file system of one platform: path syntax, directory searches,
// attributes, reading and safely rewriting files, drive queries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtl/text.h"

namespace tw::platform {

// Path syntax.
char16_t PathDelimiter();                  // '\\' on Windows, '/' on POSIX
bool IsPathDelimiter(char16_t c);
bool IsDriveDelimiter(char16_t c);         // ':' on Windows; nothing on POSIX
// Absolute form against the current folder, "." and ".." resolved; wildcards
// and a trailing delimiter kept. A relative path comes back unchanged when the
// current folder cannot be determined (see CanExpandFileName).
Text ExpandFileName(TextView path);
// False when the path is relative and the current folder cannot be
// determined (deleted, or deeper than the platform's path limit); never
// falls back to another folder.
bool CanExpandFileName(TextView path);
// The current folder without a trailing delimiter; false when it cannot be
// determined.
bool CurrentFolder(Text& folder);
// The folder of the program's default files (search, replace and log file),
// ending in a delimiter: Windows the program's folder; POSIX the current
// folder, since an installed program's folder is neither the user's nor
// writable. Empty when it cannot be determined (the names then stay relative).
Text DefaultFilesFolder();
// Drive part: "C:" or "\\server\share" on Windows; empty on POSIX.
Text ExtractFileDrive(TextView path);

// Attribute bits as the walk uses them.
constexpr uint32_t kAttrReadOnly = 1, kAttrHidden = 2, kAttrSysFile = 4,
                   kAttrDirectory = 16, kAttrArchive = 32, kAttrAny = 511;

struct DirEntry {
  Text name;
  uint32_t attr = 0;
  int64_t size = 0;
};

// Every entry that matches the pattern (folder + name or mask) and passes the
// attribute mask, sorted by upper-cased name. Empty when nothing matches or
// the folder cannot be searched. The platform's search is closed on return.
std::vector<DirEntry> FindEntries(TextView pattern, uint32_t attrMask);

// What the walk needs of one folder: the files whose names match the mask
// and, if asked, the subfolders, each sorted as FindEntries sorts. Leftovers
// of a killed run are settled first (RecoverFolder). POSIX lists the folder
// once (a second time only when leftovers had to be settled); Windows asks
// its own search for the mask, so that its matching rules hold.
struct FolderListing {
  std::vector<Text> files, folders;
};
FolderListing ListFolder(TextView folder, TextView mask, bool withFolders);

// The entries in ordinal order of their upper-cased names.
std::vector<DirEntry> SortedByName(std::vector<DirEntry> entries);

bool FileExists(TextView path);       // an existing non-folder, links followed
bool DirectoryExists(TextView path);  // links followed

// Makes the file writable for its owner (Windows: clears all attributes), as
// before the log file is written; on POSIX through a handle, and a final link
// only as RewriteFile follows one. Failures are ignored.
void ClearAttributes(TextView path);

// Reads the whole file while denying writers. Throws EFOpenError/EReadError.
std::string ReadWholeFile(TextView path);

// Reads a file in pieces, denying writers while it is open; it can start over
// from the beginning. Throws EFOpenError on opening, EReadError on reading.
class FileReader {
 public:
  explicit FileReader(TextView path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // Up to `size` bytes; 0 at the end of the file.
  size_t Read(char* buffer, size_t size);
  void Rewind();
  // The size when the file was opened.
  int64_t Size() const { return size_; }

 private:
  intptr_t handle_;
  int64_t size_ = 0;
};

// Receives the new content of a file piece by piece.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, size_t size) = 0;
};

// Writes new content for a file (created when missing) so that the file holds
// either its old or its new content in full at any moment: a temporary file
// beside the target, flushed and moved over it; hard-linked files are written
// in place with the old bytes put back on failure. An existing file is
// rewritten as PinnedFile::Rewrite does. On POSIX a final link is followed only
// when it belongs to the running user or to the folder's owner. Throws
// EFCreateError or EWriteError; on failure the original is untouched and no
// temporary remains.
void RewriteFile(TextView path, const std::function<void(ByteSink&)>& produce);

// Total size of the file system (drive) that holds the path, -1 when it cannot
// be asked; never shows a prompt.
int64_t DriveTotalSize(TextView path);
// What the "not ready" message names: the upper-cased drive part on Windows,
// the folder whose file system was asked on POSIX.
Text DriveDisplayName(TextView expandedPath);

// Identity of a file or folder: device and inode / volume serial and file
// index of the final target (links followed).
struct FileId {
  uint64_t volume = 0, index = 0;
  bool operator==(const FileId&) const = default;
  bool operator<(const FileId& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
};
using FolderId = FileId;
// False when the path cannot be asked.
bool GetFileId(TextView path, FileId& id);
inline bool GetFolderId(TextView path, FolderId& id) { return GetFileId(path, id); }
// The index of a file or folder, and its volume where that is cheap
// (`volumeKnown`; Windows asks for the volume through GetFileId alone, since
// under Wine that is a round trip to another process). False when the path
// cannot be asked.
bool GetFileIndex(TextView path, FileId& id, bool& volumeKnown);

// Whether two full paths name the same entry by their text: Windows ignores
// the case of ASCII letters (CompareText); POSIX compares exactly.
bool SamePathText(TextView a, TextView b);

// A file that the walk works on, pinned from before it is read until after
// its replace: the name's target (links resolved once, here) is held by an
// open handle and its identity, size and modification time are remembered.
// While it is open, another program cannot write the file unnoticed (Windows:
// the share mode denies writers; Linux: a read lease where the system grants
// one, and a broken lease counts as a change).
class PinnedFile {
 public:
  // Opens the file for reading. Throws EFOpenError when it cannot be opened,
  // is no regular file, or is held open for writing by another program.
  explicit PinnedFile(TextView path);
  ~PinnedFile();
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

  // The file's index on its volume: taken when the file is opened, cheap.
  uint64_t Index() const { return id_.index; }
  // The full identity. Windows asks for the volume on the first call (under
  // Wine a round trip to another process), through the pinned handle, so it is
  // the pinned file's; called before Rewrite or never. Throws EReadError.
  FileId Id();
  // True when Id() needs no further system call.
  bool IdKnown() const { return volumeKnown_; }
  // The size when the file was opened.
  int64_t Size() const { return size_; }
  // Up to `size` bytes through the handle; 0 at the end. Throws EReadError.
  size_t Read(char* buffer, size_t size);
  void Rewind();

  // Replaces the file's content as RewriteFile does, through the pinned
  // handle and its folder. Throws EFCreateError/EWriteError and leaves the
  // file untouched when the name no longer leads to the pinned file, the
  // file changed since it was opened (identity, size, modification time, a
  // broken lease), the running user may not write it, or what belongs to it
  // (owner, permissions, ACLs) cannot be carried over.
  void Rewrite(const std::function<void(ByteSink&)>& produce);

  // Rewrite in two halves, so that the walk can prepare the next files on
  // other threads while it commits this one. PrepareRewrite writes the new
  // content ahead (a temporary file, flushed to disk); CommitRewrite checks
  // as Rewrite does and replaces. Either throws as Rewrite does; after a
  // throw the file is untouched and nothing prepared remains. A prepared
  // rewrite that is never committed is discarded when the file is closed.
  // Files written in place (more than one name) do all their work in
  // CommitRewrite; `produce` is kept until then and must stay callable.
  void PrepareRewrite(std::function<void(ByteSink&)> produce);
  void CommitRewrite();

  struct State;  // the platform's handles; opaque to callers

 private:
  State* state_;
  FileId id_;
  bool volumeKnown_ = false;
  int64_t size_ = 0;
};

}  // namespace tw::platform
