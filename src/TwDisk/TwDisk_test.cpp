/*
 * Tests the size and drive queries on files made in a fresh temporary folder per test: plain,
 * empty, read-only, hidden, wildcard-matched and missing files, a folder, a sparse file past 4 GiB
 * and relative paths. The drive tests set a known error mode first and read it back with
 * SetErrorMode(0), which returns the previous mode, to show the query leaves the caller's mode as
 * it was.
 */
#include "TwDisk/TwDisk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/system.h"
#include "testing/test_support.h"

namespace tw {
namespace {

using tw::testing::FsPath;
using tw::testing::kWindowsBuild;
using tw::testing::TempDir;

class TwDiskTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(TwDiskTest, DateiGroesseGivesTheSizeOfTheFirstMatchOrMinusOne) {
  dir.Write(u"leer.txt", "");
  dir.Write(u"drei.txt", "abc");
  dir.Write(u"sieben.dat", "1234567");
  const Text nurLesen = dir.Write(u"schreibgeschuetzt.bin", std::string(1000, 'x'));
  // Write permission is removed for everyone, so the size must come without the file being
  // writable.
  std::filesystem::permissions(FsPath(nurLesen), std::filesystem::perms::owner_write |
                                                     std::filesystem::perms::group_write |
                                                     std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  dir.MakeFolder(u"unter");
  // Missing files and folders, no wildcard match and an empty path give -1; a path through ".."
  // and wildcards in the last part give the size of the file they reach.
  const struct {
    Text path;
    int64_t size;
  } cases[] = {
      {dir.File(u"fehlt.txt"), -1},
      {dir.File(u"fehlt") + platform::PathDelimiter() + u"a.txt", -1},
      {dir.File(u"leer.txt"), 0},
      {dir.File(u"drei.txt"), 3},
      {dir.File(u"unter") + platform::PathDelimiter() + u".." + platform::PathDelimiter() +
           u"drei.txt",
       3},
      {nurLesen, 1000},
      {dir.File(u"*.dat"), 7},
      {dir.File(u"si?ben.*"), 7},
      {dir.File(u"*.xyz"), -1},
      {dir.Write(u".versteckt", "ab"), 2},
      {u"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(DateiGroesse(c.path), c.size) << ::testing::PrintToString(c.path);
  // A folder is an entry too; its size is whatever the system reports.
  EXPECT_GE(DateiGroesse(dir.File(u"unter")), 0);
}

TEST_F(TwDiskTest, DateiGroesseOfAFileBeyond4GiB) {
  // Sparse: the length is set, nothing is written.
  const Text gross = dir.Write(u"gross.bin", "");
  // 5 GiB plus 123 is 5368709243 bytes, past the 32-bit range, so a size cut to 32 bits would fail
  // the check.
  const int64_t size = (int64_t(5) << 30) + 123;
  std::error_code ec;
  std::filesystem::resize_file(FsPath(gross), uintmax_t(size), ec);
  if (ec) GTEST_SKIP() << "the file system takes no sparse file of this size: " << ec.message();
  EXPECT_EQ(DateiGroesse(gross), size);
}

TEST_F(TwDiskTest, DateiGroesseOfARelativePath) {
  const auto vorher = std::filesystem::current_path();
  // Relative paths are resolved against the current folder, which is set to the temporary folder
  // and set back before the checks.
  std::filesystem::current_path(FsPath(dir.Path()));
  dir.Write(u"rel.txt", "12345");
  const int64_t size = DateiGroesse(u"rel.txt");
  const int64_t mitPunkt = DateiGroesse(Text(u".") + platform::PathDelimiter() + u"rel.txt");
  std::filesystem::current_path(vorher);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(mitPunkt, 5);
}

TEST_F(TwDiskTest, LaufwerkBereitForALocalPathWhetherOrNotItExists) {
  // The caller's error mode is the same afterwards.
  platform::SetErrorMode(0x8002);
  EXPECT_TRUE(LaufwerkBereit(dir.Path()));
  // A missing file or folder still counts as ready, because only the drive that holds the path is
  // asked.
  EXPECT_TRUE(LaufwerkBereit(dir.File(u"fehlt.txt")));
  EXPECT_TRUE(LaufwerkBereit(dir.File(u"fehlt") + platform::PathDelimiter() + u"*.txt"));
  EXPECT_TRUE(LaufwerkBereit(u"relativ.txt"));
  EXPECT_GT(LaufwerkGroesse(dir.Path()), 0);
  EXPECT_EQ(platform::SetErrorMode(0), 0x8002u);
}

TEST(TwDisk, DriveLetterWithoutDriveIsNotReady) {
  if (!kWindowsBuild) GTEST_SKIP() << "drive letters";
  Text frei;
  // Looks for a drive letter from Q to Y with no root folder, so its query must fail.
  for (char16_t c = u'Q'; c <= u'Y' && frei.empty(); ++c) {
    const Text root = Text{c} + u":\\";
    std::error_code ec;
    if (!std::filesystem::exists(FsPath(root), ec)) frei = root;
  }
  if (frei.empty()) GTEST_SKIP() << "every letter from Q to Y is in use";
  platform::SetErrorMode(0x8002);
  // With no drive behind the letter, the query gives -1 instead of prompting, and the caller's
  // mode is unchanged afterwards.
  EXPECT_EQ(LaufwerkGroesse(frei + u"x.txt"), -1) << ::testing::PrintToString(frei);
  EXPECT_FALSE(LaufwerkBereit(frei));
  EXPECT_EQ(platform::SetErrorMode(0), 0x8002u);
}

}  // namespace
}  // namespace tw
