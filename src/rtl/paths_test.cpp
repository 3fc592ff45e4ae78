/*
 * Table-driven checks of the path routines. The table is picked by build: Windows cases use drive
 * colons, backslashes and a share path, and POSIX cases use only slashes. Each case is checked for
 * its folder, its name, the two halves rejoined into the input, and the result of changing the
 * extension to ".log".
 */
#include "rtl/paths.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/test_support.h"

namespace tw {
namespace {

using tw::testing::kWindowsBuild;

// Expected results for one input path; an empty folder or name means that part is absent.
struct PathCase {
  const char16_t* path;
  const char16_t* folder;  // ExtractFilePath
  const char16_t* name;    // ExtractFileName
  const char16_t* log;     // ChangeFileExt(path, ".log")
};

// Cases in the platform's own path syntax.
std::vector<PathCase> PlatformCases() {
  // Only the table of the running platform is used, since backslash and colon are delimiters on
  // Windows and ordinary characters on POSIX.
  if (kWindowsBuild)
    return {
        {u"C:\\Werkzeuge\\Textwechsler.exe", u"C:\\Werkzeuge\\", u"Textwechsler.exe",
         u"C:\\Werkzeuge\\Textwechsler.log"},
        {u"D:\\X\\Neu.exe", u"D:\\X\\", u"Neu.exe", u"D:\\X\\Neu.log"},
        {u"C:\\A\\b.c.exe", u"C:\\A\\", u"b.c.exe", u"C:\\A\\b.c.log"},
        {u"C:\\A\\prog", u"C:\\A\\", u"prog", u"C:\\A\\prog.log"},
        {u"C:\\w.d\\prog", u"C:\\w.d\\", u"prog", u"C:\\w.d\\prog.log"},
        {u"C:prog.exe", u"C:", u"prog.exe", u"C:prog.log"},
        {u"C:.d\\x", u"C:.d\\", u"x", u"C:.d\\x.log"},
        {u"\\\\srv\\share\\a.b", u"\\\\srv\\share\\", u"a.b", u"\\\\srv\\share\\a.log"},
        {u"C:\\A\\", u"C:\\A\\", u"", u"C:\\A\\.log"},
        {u"prog.exe", u"", u"prog.exe", u"prog.log"},
    };
  // Covers a dot in a folder, a leading-dot name, a trailing dot, a path ending in "/", and a bare
  // name without a delimiter.
  return {
      {u"/opt/werkzeuge/textwechsler", u"/opt/werkzeuge/", u"textwechsler",
       u"/opt/werkzeuge/textwechsler.log"},
      {u"/X/Neu.exe", u"/X/", u"Neu.exe", u"/X/Neu.log"},
      {u"/A/b.c.exe", u"/A/", u"b.c.exe", u"/A/b.c.log"},
      {u"/w.d/prog", u"/w.d/", u"prog", u"/w.d/prog.log"},
      {u"/a.b/c.d/e", u"/a.b/c.d/", u"e", u"/a.b/c.d/e.log"},
      {u"/A/.profile", u"/A/", u".profile", u"/A/.log"},
      {u"/A/prog.", u"/A/", u"prog.", u"/A/prog.log"},
      {u"/A/", u"/A/", u"", u"/A/.log"},
      {u"/", u"/", u"", u"/.log"},
      {u"prog", u"", u"prog", u"prog.log"},
      // Backslash and colon are ordinary characters of a POSIX name.
      {u"/A/c:\\x.y", u"/A/", u"c:\\x.y", u"/A/c:\\x.log"},
  };
}

TEST(Paths, FolderNameAndExtensionFollowThePlatformDelimiters) {
  for (const PathCase& c : PlatformCases()) {
    const auto shown = ::testing::PrintToString(Text(c.path));
    EXPECT_EQ(ExtractFilePath(c.path), c.folder) << shown;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << shown;
    // The split loses and duplicates nothing: the folder followed by the name is the original
    // path.
    EXPECT_EQ(ExtractFilePath(c.path) + ExtractFileName(c.path), c.path) << shown;
    EXPECT_EQ(ChangeFileExt(c.path, u".log"), c.log) << shown;
  }
}

TEST(Paths, IncludeTrailingPathDelimiterAddsOneOnlyWhenMissing) {
  // The platform's delimiter as a one-character text, so the expectations hold on both builds.
  const Text d(1, platform::PathDelimiter());
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"a"), u"a" + d);
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"a" + d), u"a" + d);
  // An empty path becomes just the delimiter.
  EXPECT_EQ(IncludeTrailingPathDelimiter(u""), d);
}

}  // namespace
}  // namespace tw
