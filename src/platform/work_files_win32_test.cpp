// Windows only: a replace moves the old file aside under a backup name before
// the new one takes its place (Wine does it in two steps), so a kill between
// them leaves the name empty and the old content in the backup.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/work_files.h"
#include "rtl/text.h"
#include "testing/test_support.h"

namespace tw::platform {
namespace {

using tw::testing::FsPath;
using tw::testing::TempDir;

TEST(WorkFilesWindows, BackupOfAKilledReplaceGoesBackOnlyWhereTheNameIsEmpty) {
  TempDir dir;
  const Text folder = dir.Path() + u"\\";
  // Killed between the two steps: the name is empty, the backup holds the old file.
  dir.Write(u"~Brief.txt.a1b2c3d4.twbak", "alt");
  // Killed after both steps: the name holds the new file, the backup is stale.
  dir.Write(u"Notiz.txt", "neu");
  dir.Write(u"~Notiz.txt.e5f6g7h8.twbak", "alt");
  // A name cut to fit cannot tell its target: left alone.
  const Text cut = u"~" + Text(239, u'x') + u".i9j0k1l2.twbak";
  dir.Write(cut, "alt");
  ASSERT_TRUE(IsWorkFileName(u"~Brief.txt.a1b2c3d4.twbak"));

  RecoverFolder(folder);

  EXPECT_EQ(TempDir::ReadPath(dir.File(u"Brief.txt")), "alt");
  EXPECT_EQ(TempDir::ReadPath(dir.File(u"Notiz.txt")), "neu");
  EXPECT_FALSE(std::filesystem::exists(FsPath(dir.File(u"~Brief.txt.a1b2c3d4.twbak"))));
  EXPECT_FALSE(std::filesystem::exists(FsPath(dir.File(u"~Notiz.txt.e5f6g7h8.twbak"))));
  EXPECT_TRUE(std::filesystem::exists(FsPath(dir.File(cut))));
}

}  // namespace
}  // namespace tw::platform
