/*
 * Tests the work-file interface through its public calls, each test in its own temporary folder.
 * It checks that made temporary names are recognised and fit 255 units while near-miss names are
 * not, that journaled in-place writes reach every hard link and leave no journal, and that a
 * failing producer or a name leading elsewhere leaves the target as it was. The fixture builds
 * journals by hand with the format functions, as a killed run would leave them, so RecoverFolder's
 * completing and dropping can be tested without killing a process.
 */
#include "platform/work_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/work_file_format.h"
#include "rtl/errors.h"
#include "rtl/paths.h"
#include "testing/test_support.h"

namespace tw::platform {
namespace {

using tw::testing::FsPath;
using tw::testing::FromFsPath;
using tw::testing::TempDir;

class WorkFiles : public ::testing::Test {
 protected:
  TempDir dir;

  // The interface joins entry names straight onto the folder, so it must end in a delimiter.
  Text Folder() const { return dir.Path() + Text(1, PathDelimiter()); }

  // Names in the folder that are work files.
  std::vector<Text> Leftovers() const {
    std::vector<Text> found;
    for (const auto& e : std::filesystem::directory_iterator(FsPath(dir.Path()))) {
      const Text name = FromFsPath(e.path().filename());
      // Only temporaries and journals count, so the tests' own data files and hard links never
      // show up as leftovers.
      if (IsWorkFileName(name)) found.push_back(name);
    }
    return found;
  }

  // Writes new content over the file in place through the interface.
  void WriteInPlace(TextView name, const std::string& content, bool failMidway = false) {
    const intptr_t file = OpenFileForUpdate(dir.File(name));
    ASSERT_NE(file, intptr_t(-1));
    // Closes the handle also when WriteInPlaceJournaled throws, so the failing-write test can
    // expect the exception without leaking it; on POSIX closing also drops the file's locks.
    struct Closer {
      intptr_t f;
      ~Closer() { CloseFileHandle(f); }
    } closer{file};
    WriteInPlaceJournaled(Folder(), name, file, [&](ByteSink& sink) {
      // Several pieces, so that a journal holds more than one write.
      const size_t half = content.size() / 2;
      sink.Write(content.data(), half);
      if (failMidway) throw EWriteError(u"Testfehler");
      sink.Write(content.data() + half, content.size() - half);
    });
  }

  // A journal as a killed run leaves it: header, content, and the commit
  // mark when the run got that far.
  std::string Journal(TextView target, const std::string& content, bool committed) const {
    FileId id;
    // The identity comes from the live target, so ApplyJournal's identity check matches unless a
    // case swaps the file afterwards.
    EXPECT_TRUE(GetFileId(dir.File(target), id));
    work_format::JournalHeader header;
    header.name = work_format::JournalNameBytes(target);
    header.volume = id.volume;
    header.index = id.index;
    header.oldSize = TempDir::ReadPath(dir.File(target)).size();
    // The permission bits (POSIX); Windows keeps no mode in its journals.
    header.mode = uint32_t(std::filesystem::status(ToUtf8Escaped(dir.File(target))).permissions()) & 07777;
    std::string bytes = work_format::EncodeHeader(header) + content;
    if (committed)
      bytes += work_format::EncodeCommitMark(content.size(),
                                             work_format::Checksum(work_format::kChecksumStart, content.data(),
                                                                   content.size()));
    return bytes;
  }
};

std::string LargeText(size_t size, char fill) {
  std::string s;
  // Numbered lines cut to the exact size, e.g. LargeText(10, 'x') builds "0x\r\n1x\r\n2x\r\n" and
  // keeps "0x\r\n1x\r\n2x"; distinct lines make a misplaced piece show as a mismatch.
  for (size_t i = 0; s.size() < size; ++i) s += std::to_string(i) + fill + "\r\n";
  s.resize(size);
  return s;
}

TEST_F(WorkFiles, RecognisesItsOwnNamesOnly) {
  // A 255-unit target keeps 255 - 2 - 8 - 6 = 239 units, and "." + 239 + "." + 8 random + ".twtmp"
  // adds up to exactly 255.
  const Text longName(255, u'n');
  for (const Text& target : {Text(u"a.txt"), longName}) {
    Text tempPath;
    const intptr_t h = CreateTemporaryFile(Folder(), target, tempPath);
    CloseFileHandle(h);
    const Text tempName = ExtractFileName(tempPath);
    EXPECT_TRUE(IsWorkFileName(tempName)) << ToUtf8Escaped(tempName);
    // POSIX limits names in UTF-8 bytes, Windows in UTF-16 units.
    EXPECT_LE(tw::testing::kPosixBuild ? ToUtf8Escaped(tempName).size() : tempName.size(), 255u);
    EXPECT_TRUE(std::filesystem::exists(FsPath(tempPath)));
  }
  // Each name breaks one rule of the form: missing random part, capitals, 7 or 9 random
  // characters, trailing text, empty target name, no leading dot, a dash for the dot, or a bare
  // journal prefix.
  for (const char16_t* foreign :
       {u"a.txt", u".a.txt", u".a.txt.twtmp", u".a.txt.ABCDEFGH.twtmp", u".a.txt.abcdefg.twtmp",
        u".a.txt.abcdefghi.twtmp", u".a.txt.abcdefgh.twtmp.txt", u"..abcdefgh.twtmp", u"a.txt.abcdefgh.twtmp",
        u".a.txt-abcdefgh.twtmp", u".twjournal.abcdefg", u".twjournal.abcdefghi", u".twjournal.ABCDEFGH",
        u"twjournal.abcdefgh", u".twjournal.abcdefgh.txt", u".twjournal.", u""})
    EXPECT_FALSE(IsWorkFileName(foreign)) << ToUtf8Escaped(foreign);
  // Digits are allowed in the random part.
  EXPECT_TRUE(IsWorkFileName(u".twjournal.0a1b2c3d"));
}

TEST_F(WorkFiles, InPlaceWriteReachesEveryHardLinkAndLeavesNoJournal) {
  const Text longName(255, u'l');
  const struct {
    Text name;
    std::string before, after;
  } cases[] = {
      {u"a.txt", "eins foo zwei\r\n", "eins bar zwei\r\n"},
      {u"wachsen.txt", "kurz", LargeText(3 << 20, 'x')},  // several copy pieces
      {u"schrumpfen.txt", LargeText(1 << 20, 'y'), "kurz\r\n"},
      {u"leer.txt", "etwas", ""},
      {longName, "lang foo", "lang bar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8Escaped(c.name).substr(0, 20));
    dir.Write(c.name, c.before);
    const Text second = dir.File(u"zweiter-name");
    // Drops the link left by the previous case; create_hard_link fails when the name exists.
    std::filesystem::remove(FsPath(second));
    std::filesystem::create_hard_link(FsPath(dir.File(c.name)), FsPath(second));
    ASSERT_NO_THROW(WriteInPlace(c.name, c.after));
    EXPECT_TRUE(dir.Read(c.name) == c.after);
    EXPECT_TRUE(TempDir::ReadPath(second) == c.after) << "the second link must see the same bytes";
    EXPECT_EQ(Leftovers(), std::vector<Text>{});
  }
}

TEST_F(WorkFiles, FailedProductionLeavesTheFileAndNoJournal) {
  dir.Write(u"a.txt", "alt foo\r\n");
  // Half of the 1 MiB is in the journal when the producer throws, so the journal has to be removed
  // with content in it.
  EXPECT_THROW(WriteInPlace(u"a.txt", LargeText(1 << 20, 'z'), /*failMidway=*/true), EWriteError);
  EXPECT_EQ(dir.Read(u"a.txt"), "alt foo\r\n");
  EXPECT_EQ(Leftovers(), std::vector<Text>{});
}

TEST_F(WorkFiles, NameThatLeadsElsewhereIsRefused) {
  dir.Write(u"a.txt", "alt");
  dir.Write(u"b.txt", "anders");
  const intptr_t file = OpenFileForUpdate(dir.File(u"a.txt"));
  ASSERT_NE(file, intptr_t(-1));
  // The handle is a.txt but the name says b.txt, so the identity check throws before any journal
  // is made.
  EXPECT_THROW(WriteInPlaceJournaled(Folder(), u"b.txt", file, [](ByteSink& s) { s.Write("neu", 3); }),
               EFCreateError);
  CloseFileHandle(file);
  EXPECT_EQ(dir.Read(u"a.txt"), "alt");
  EXPECT_EQ(dir.Read(u"b.txt"), "anders");
  EXPECT_EQ(Leftovers(), std::vector<Text>{});
}

// What a killed run may leave, and what the next run over the folder makes
// of it: a committed journal completes its target, anything else is dropped
// and the target keeps its old bytes.
TEST_F(WorkFiles, RecoveryCompletesCommittedJournalsAndDropsTheRest) {
  const Text longName(255, u'k');
  // 1 MiB + 17 bytes makes the checksum and copy loops take a second, short piece.
  const std::string oldBytes = "alt foo\r\n", newBytes = LargeText((1 << 20) + 17, 'n');
  enum Kind { Committed, Uncommitted, HalfContent, WrongChecksum, OtherFile, TargetGone, Garbage };
  const struct {
    const char* what;
    Text target;
    Kind kind;
    bool completed;
  } cases[] = {
      {"committed", u"a.txt", Committed, true},
      {"committed, name of 255", longName, Committed, true},
      {"without commit mark", u"a.txt", Uncommitted, false},
      {"content cut short", u"a.txt", HalfContent, false},
      {"content does not match the mark", u"a.txt", WrongChecksum, false},
      {"name now leads to another file", u"a.txt", OtherFile, false},
      {"target removed", u"a.txt", TargetGone, false},
      {"no journal at all", u"a.txt", Garbage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write(c.target, oldBytes);
    std::string journal = Journal(c.target, newBytes, c.kind != Uncommitted);
    switch (c.kind) {
      // The mark stays intact, but header, content and mark no longer add up to the journal's
      // size.
      case HalfContent: journal.erase(journal.size() / 2, newBytes.size() / 4); break;
      // The middle byte lies in the content, which dominates the size, so one flipped bit fails
      // only the checksum.
      case WrongChecksum: journal[journal.size() / 2] ^= 1; break;
      case OtherFile:
        // The same name, a new file: it must not receive the journal. The
        // old file is kept so that its number is not given to the new one.
        std::filesystem::rename(FsPath(dir.File(c.target)), FsPath(dir.File(u"behalten")));
        dir.Write(c.target, oldBytes);
        break;
      case TargetGone: std::filesystem::remove(FsPath(dir.File(c.target))); break;
      // No decodable header, so the entry is simply removed.
      case Garbage: journal = "TWJOURNAL1\nkaputt"; break;
      default: break;
    }
    // A name in the journal form that no process holds locked, so recovery takes it.
    dir.Write(u".twjournal.abcd1234", journal);
    RecoverFolder(Folder());
    if (c.kind != TargetGone) {
      EXPECT_TRUE(dir.Read(c.target) == (c.completed ? newBytes : oldBytes));
    }
    EXPECT_EQ(Leftovers(), std::vector<Text>{});
    // Each case starts from a fresh target; for OtherFile the kept "behalten" stays and keeps its
    // inode from being reused.
    std::filesystem::remove(FsPath(dir.File(c.target)));
  }
}

TEST_F(WorkFiles, RecoveryRemovesStrayTemporariesButNotHeldOnes) {
  dir.Write(u"a.txt", "daten");
  Text stray, held;
  // Closing the handle at once releases the lock, so this one counts as a stray; the second stays
  // held through h.
  CloseFileHandle(CreateTemporaryFile(Folder(), u"a.txt", stray));
  const intptr_t h = CreateTemporaryFile(Folder(), u"a.txt", held);
  RecoverFolder(Folder());
  EXPECT_FALSE(std::filesystem::exists(FsPath(stray))) << "a stray temporary file must go";
  EXPECT_TRUE(std::filesystem::exists(FsPath(held))) << "a temporary file still held must stay";
  EXPECT_EQ(dir.Read(u"a.txt"), "daten");
  CloseFileHandle(h);
  // Once its handle is closed, the formerly held file is an ordinary leftover too.
  RecoverFolder(Folder());
  EXPECT_EQ(Leftovers(), std::vector<Text>{});
}

TEST_F(WorkFiles, RecoveryLeavesUserFilesAndFoldersAlone) {
  // Names close to the work files' forms, and a folder in their form.
  for (const char16_t* name : {u".a.txt.twtmp", u".twjournal.abcdefg", u"a.txt.abcdefgh.twtmp"})
    dir.Write(name, "benutzer");
  dir.MakeFolder(u".twjournal.abcdefgh");
  RecoverFolder(Folder());
  for (const char16_t* name : {u".a.txt.twtmp", u".twjournal.abcdefg", u"a.txt.abcdefgh.twtmp"})
    EXPECT_EQ(dir.Read(name), "benutzer") << ToUtf8Escaped(name);
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(dir.File(u".twjournal.abcdefgh"))));
}

}  // namespace
}  // namespace tw::platform
