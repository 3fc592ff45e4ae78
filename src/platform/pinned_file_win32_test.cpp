// The pinned file on Windows (run under Wine): share modes against other
// writers, attributes kept exactly over a rewrite, hard links written in
// place, and nothing changed or left behind when a rewrite fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "rtl/errors.h"
#include "testing/test_support.h"

namespace tw::platform {
namespace {

using tw::testing::TempDir;

LPCWSTR W(const Text& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

struct OwnHandle {
  HANDLE h;
  explicit OwnHandle(HANDLE x) : h(x) {}
  ~OwnHandle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  bool Valid() const { return h != INVALID_HANDLE_VALUE; }
};

// Opens the file as another program would; INVALID_HANDLE_VALUE when refused.
HANDLE OpenAs(const Text& path, DWORD access, DWORD share) {
  return ::CreateFileW(W(path), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD AttributesOf(const Text& path) { return ::GetFileAttributesW(W(path)); }

// Sets the attributes and gives back what the file system made of them.
DWORD SetAttributes(const Text& path, DWORD attributes) {
  ::SetFileAttributesW(W(path), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
  return AttributesOf(path);
}

std::vector<Text> Names(const TempDir& dir) {
  std::vector<Text> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(W(dir.File(u"*")), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    Text name(reinterpret_cast<const char16_t*>(fd.cFileName));
    if (name != u"." && name != u"..") names.push_back(name);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(PinnedFile& file) {
  std::string all;
  char buffer[7];
  while (size_t n = file.Read(buffer, sizeof buffer)) all.append(buffer, n);
  return all;
}

// "a.txt" in the folder, with a second name "b.txt" when `linked`.
Text FileWithNames(TempDir& folder, const std::string& content, bool linked) {
  const Text path = folder.Write(u"a.txt", content);
  if (linked) {
    EXPECT_TRUE(::CreateHardLinkW(W(folder.File(u"b.txt")), W(path), nullptr));
  }
  return path;
}

void Produce(ByteSink& sink, const std::string& bytes) { sink.Write(bytes.data(), bytes.size()); }

// Writes half of the bytes, then fails as a full disk would.
void ProduceAndFail(ByteSink& sink, const std::string& bytes) {
  sink.Write(bytes.data(), bytes.size() / 2);
  throw EWriteError(u"Platte voll");
}

class PinnedFileWin32 : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(PinnedFileWin32, ReadsWhileDenyingWritersRenamesAndDeletes) {
  const Text path = dir.Write(u"a.txt", "alter Inhalt");
  PinnedFile pinned(path);
  EXPECT_EQ(pinned.Size(), 12);
  EXPECT_EQ(ReadAll(pinned), "alter Inhalt");
  pinned.Rewind();
  EXPECT_EQ(ReadAll(pinned), "alter Inhalt");

  OwnHandle reader(OpenAs(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  EXPECT_TRUE(reader.Valid()) << "readers may share";
  OwnHandle writer(OpenAs(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  EXPECT_FALSE(writer.Valid());
  EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::MoveFileExW(W(path), W(dir.File(u"b.txt")), 0));
  EXPECT_FALSE(::DeleteFileW(W(path)));
  EXPECT_EQ(dir.Read(u"a.txt"), "alter Inhalt");
}

TEST_F(PinnedFileWin32, FileHeldOpenForWritingOrAFolderIsNotOpened) {
  const Text path = dir.Write(u"a.txt", "x");
  {
    OwnHandle writer(OpenAs(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    ASSERT_TRUE(writer.Valid());
    EXPECT_THROW(PinnedFile{path}, EFOpenError);
  }
  EXPECT_NO_THROW(PinnedFile{path});
  EXPECT_THROW(PinnedFile{dir.MakeFolder(u"ordner")}, EFOpenError);
  EXPECT_THROW(PinnedFile{dir.File(u"fehlt.txt")}, EFOpenError);
}

// Both ways of writing (a replace for one link, in place for two) keep the
// attributes exactly, read-only included, and leave nothing beside the file.
TEST_F(PinnedFileWin32, RewriteKeepsExactlyTheAttributes) {
  const DWORD sets[] = {
      0,
      FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_HIDDEN,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
  };
  for (bool linked : {false, true}) {
    for (DWORD set : sets) {
      SCOPED_TRACE(::testing::Message() << "attributes " << set << (linked ? ", two links" : ", one link"));
      TempDir folder;
      const Text path = folder.Write(u"a.txt", "alt");
      if (linked) {
        ASSERT_TRUE(::CreateHardLinkW(W(folder.File(u"zweiter.txt")), W(path), nullptr));
      }
      const DWORD before = SetAttributes(path, set);
      FileId idBefore;
      ASSERT_TRUE(GetFileId(path, idBefore));
      {
        PinnedFile pinned(path);
        EXPECT_EQ(ReadAll(pinned), "alt");
        pinned.Rewrite([](ByteSink& sink) { Produce(sink, "neuer Inhalt"); });
      }
      EXPECT_EQ(AttributesOf(path), before);
      EXPECT_EQ(folder.Read(u"a.txt"), "neuer Inhalt");
      FileId idAfter;
      ASSERT_TRUE(GetFileId(path, idAfter));
      if (linked) {
        EXPECT_EQ(folder.Read(u"zweiter.txt"), "neuer Inhalt");
        EXPECT_TRUE(idAfter == idBefore) << "written in place";
        EXPECT_EQ(Names(folder), (std::vector<Text>{u"a.txt", u"zweiter.txt"}));
      } else {
        EXPECT_FALSE(idAfter == idBefore) << "a new file took the name";
        EXPECT_EQ(Names(folder), std::vector<Text>{u"a.txt"});
      }
    }
  }
}

TEST_F(PinnedFileWin32, FailedRewriteLeavesFileAndAttributesAndNoTemporary) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "two links" : "one link");
    TempDir folder;
    const Text path = FileWithNames(folder, "alter Inhalt", linked);
    const DWORD before = SetAttributes(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    {
      PinnedFile pinned(path);
      EXPECT_THROW(pinned.Rewrite([](ByteSink& sink) { ProduceAndFail(sink, "ganz neuer Inhalt"); }),
                   EWriteError);
    }
    EXPECT_EQ(folder.Read(u"a.txt"), "alter Inhalt");
    EXPECT_EQ(AttributesOf(path), before);
    EXPECT_EQ(Names(folder), linked ? (std::vector<Text>{u"a.txt", u"b.txt"}) : std::vector<Text>{u"a.txt"});
  }
}

// A reader that does not let others delete the file keeps it from being
// replaced; one that does sees the old file while the name gets the new one.
TEST_F(PinnedFileWin32, OtherReadersDecideWhetherTheReplaceMayHappen) {
  const Text path = dir.Write(u"a.txt", "alt");
  {
    OwnHandle strict(OpenAs(path, GENERIC_READ, FILE_SHARE_READ));
    ASSERT_TRUE(strict.Valid());
    PinnedFile pinned(path);
    EXPECT_THROW(pinned.Rewrite([](ByteSink& sink) { Produce(sink, "neu"); }), EWriteError);
  }
  EXPECT_EQ(dir.Read(u"a.txt"), "alt");
  EXPECT_EQ(Names(dir), std::vector<Text>{u"a.txt"});

  OwnHandle tolerant(OpenAs(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
  ASSERT_TRUE(tolerant.Valid());
  PinnedFile pinned(path);
  pinned.Rewrite([](ByteSink& sink) { Produce(sink, "neu"); });
  EXPECT_EQ(dir.Read(u"a.txt"), "neu");
  char buffer[8];
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(tolerant.h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "alt");
}

// A prepared rewrite has its new content beside the file; one that is never
// committed goes with the pinned file and leaves the file as it was.
TEST_F(PinnedFileWin32, PreparedRewriteThatIsNeverCommittedLeavesNothing) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "two links" : "one link");
    TempDir folder;
    const Text path = FileWithNames(folder, "alt", linked);
    const std::vector<Text> before = Names(folder);
    const DWORD attributes = SetAttributes(path, FILE_ATTRIBUTE_READONLY);
    {
      PinnedFile pinned(path);
      pinned.PrepareRewrite([](ByteSink& sink) { Produce(sink, "neu"); });
      // In place (two links) nothing is written before the commit.
      EXPECT_EQ(Names(folder).size(), before.size() + (linked ? 0 : 1));
    }
    EXPECT_EQ(folder.Read(u"a.txt"), "alt");
    EXPECT_EQ(AttributesOf(path), attributes);
    EXPECT_EQ(Names(folder), before);
  }
}

// Prepared on worker threads, several at once, and committed on this thread in
// another order: each file gets its own content and keeps its attributes.
TEST_F(PinnedFileWin32, PreparedOnWorkerThreadsAndCommittedInAnotherOrder) {
  constexpr int kFiles = 12;
  std::vector<Text> paths;
  std::vector<DWORD> attributes;
  for (int i = 0; i < kFiles; ++i) {
    const Text name = u"f" + Text(1, char16_t(u'a' + i)) + u".txt";
    paths.push_back(dir.Write(name, "alt " + std::to_string(i)));
    if (i % 4 == 3) {
      ASSERT_TRUE(::CreateHardLinkW(W(dir.File(u"link" + name)), W(paths.back()), nullptr));
    }
    attributes.push_back(SetAttributes(paths.back(), i % 3 == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_HIDDEN));
  }
  const std::vector<Text> before = Names(dir);
  std::vector<std::unique_ptr<PinnedFile>> pinned(kFiles);
  std::vector<std::thread> workers;
  std::vector<std::string> failures(4);
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      try {
        for (int i = w; i < kFiles; i += 4) {
          auto file = std::make_unique<PinnedFile>(paths[size_t(i)]);
          const std::string content = "neu " + ReadAll(*file);
          file->PrepareRewrite([content](ByteSink& sink) { Produce(sink, content); });
          pinned[size_t(i)] = std::move(file);
        }
      } catch (const Exception&) {
        failures[size_t(w)] = "worker " + std::to_string(w) + " failed";
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& failure : failures) ASSERT_EQ(failure, "");
  // Backwards: never the order in which they were prepared.
  for (int i = kFiles - 1; i >= 0; --i) pinned[size_t(i)]->CommitRewrite();
  pinned.clear();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(TempDir::ReadPath(paths[size_t(i)]), "neu alt " + std::to_string(i)) << i;
    EXPECT_EQ(AttributesOf(paths[size_t(i)]), attributes[size_t(i)]) << i;
  }
  EXPECT_EQ(Names(dir), before);
}

// Between prepare and commit another program changes what the share mode
// lets it change: the last write time, or a second name. The commit refuses
// (a replace would split the new name from the content), nothing is written
// and nothing prepared remains.
TEST_F(PinnedFileWin32, ChangeBetweenPrepareAndCommitIsRefused) {
  enum class Change { kLastWriteTime, kSecondName };
  for (bool linked : {false, true}) {
    for (Change change : {Change::kLastWriteTime, Change::kSecondName}) {
      SCOPED_TRACE(::testing::Message() << (linked ? "two links, " : "one link, ")
                                        << (change == Change::kSecondName ? "name added" : "time changed"));
      TempDir folder;
      const Text path = FileWithNames(folder, "alter Inhalt", linked);
      std::vector<Text> expected = Names(folder);
      PinnedFile pinned(path);
      EXPECT_EQ(ReadAll(pinned), "alter Inhalt");
      pinned.PrepareRewrite([](ByteSink& sink) { Produce(sink, "neu"); });
      if (change == Change::kLastWriteTime) {
        OwnHandle other(OpenAs(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
        ASSERT_TRUE(other.Valid());
        FILETIME later{};
        ASSERT_TRUE(::GetFileTime(other.h, nullptr, nullptr, &later));
        later.dwHighDateTime += 1;
        ASSERT_TRUE(::SetFileTime(other.h, nullptr, nullptr, &later));
      } else {
        ASSERT_TRUE(::CreateHardLinkW(W(folder.File(u"neu.txt")), W(path), nullptr));
        expected.push_back(u"neu.txt");
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_THROW(pinned.CommitRewrite(), EWriteError);
      EXPECT_EQ(folder.Read(u"a.txt"), "alter Inhalt");
      EXPECT_EQ(Names(folder), expected);
      EXPECT_THROW(pinned.CommitRewrite(), EWriteError) << "nothing prepared remains";
    }
  }
}

TEST_F(PinnedFileWin32, RewriteFileCreatesOrReplacesKeepingAttributes) {
  const Text neu = dir.File(u"neu.log");
  RewriteFile(neu, [](ByteSink& sink) { Produce(sink, "eins"); });
  EXPECT_EQ(dir.Read(u"neu.log"), "eins");
  const DWORD before = SetAttributes(neu, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  RewriteFile(neu, [](ByteSink& sink) { Produce(sink, "zwei"); });
  EXPECT_EQ(dir.Read(u"neu.log"), "zwei");
  EXPECT_EQ(AttributesOf(neu), before);
  EXPECT_THROW(RewriteFile(neu, [](ByteSink& sink) { ProduceAndFail(sink, "dreimal"); }), EWriteError);
  EXPECT_EQ(dir.Read(u"neu.log"), "zwei");
  EXPECT_EQ(Names(dir), std::vector<Text>{u"neu.log"});
}

TEST_F(PinnedFileWin32, IdentityOfFilesFoldersAndHardLinks) {
  const Text a = dir.Write(u"a.txt", "a");
  const Text b = dir.Write(u"b.txt", "b");
  const Text link = dir.File(u"link.txt");
  ASSERT_TRUE(::CreateHardLinkW(W(link), W(a), nullptr));
  FileId idA, idB, idLink, idFolder, idFolderAgain;
  ASSERT_TRUE(GetFileId(a, idA));
  ASSERT_TRUE(GetFileId(b, idB));
  ASSERT_TRUE(GetFileId(link, idLink));
  EXPECT_TRUE(idA == idLink);
  EXPECT_FALSE(idA == idB);
  EXPECT_EQ(PinnedFile(link).Id(), idA);
  // The index is taken on its own, the volume later: both must match.
  PinnedFile pinnedB(b);
  EXPECT_EQ(pinnedB.Index(), idB.index);
  EXPECT_EQ(pinnedB.Id(), idB);
  ASSERT_TRUE(GetFileId(dir.Path(), idFolder));
  ASSERT_TRUE(GetFileId(dir.Path() + u"\\.", idFolderAgain));
  EXPECT_TRUE(idFolder == idFolderAgain);
  FileId indexOnly;
  bool volumeKnown = true;
  ASSERT_TRUE(GetFileIndex(dir.Path(), indexOnly, volumeKnown));
  EXPECT_EQ(indexOnly.index, idFolder.index);
  ASSERT_TRUE(GetFileIndex(link, indexOnly, volumeKnown));
  EXPECT_EQ(indexOnly.index, idA.index);
  FileId none;
  EXPECT_FALSE(GetFileId(dir.File(u"fehlt.txt"), none));
  EXPECT_FALSE(GetFileIndex(dir.File(u"fehlt.txt"), none, volumeKnown));
}

TEST(SamePathTextWin32, IgnoresTheCaseOfAsciiLettersOnly) {
  const struct {
    Text a, b;
    bool same;
  } cases[] = {
      {u"D:\\TEXTE\\LOG.TXT", u"d:\\texte\\log.txt", true},
      {u"C:\\a\\b.txt", u"C:\\a\\b.txt", true},
      {u"C:\\ÄRGER.TXT", u"C:\\ärger.txt", false},
      {u"C:\\a.txt", u"C:\\a.txt ", false},
      {u"C:\\a\\b.txt", u"C:\\a/b.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SamePathText(c.a, c.b), c.same) << ::testing::PrintToString(c.a);
}

}  // namespace
}  // namespace tw::platform
