#include "rtl/string_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "rtl/errors.h"
#include "testing/test_support.h"

using namespace std::string_literals;

namespace tw {
namespace {

using tw::testing::kPosixBuild;
using tw::testing::TempDir;

std::string Show(std::string_view bytes) { return ::testing::PrintToString(std::string(bytes)); }

class StringListFile : public ::testing::Test {
 protected:
  TempDir dir;
};

// A loaded file is written back in its encoding, with its mark, and with
// CR LF after every line.
TEST_F(StringListFile, SaveWritesTheLoadedEncodingWithCrLfAfterEveryLine) {
  const struct {
    std::string in, out;
    size_t lines;
  } cases[] = {
      {"\xEF\xBB\xBF" "a\r\n\xC3\xA4\r\n", "\xEF\xBB\xBF" "a\r\n\xC3\xA4\r\n", 2},
      {"\xEF\xBB\xBF" "a\nb", "\xEF\xBB\xBF" "a\r\nb\r\n", 2},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF", 0},
      {"\xFF\xFE" "a\0\n\0\r\0b\0"s, "\xFF\xFE" "a\0\r\0\n\0\r\0\n\0b\0\r\0\n\0"s, 3},
      {"\xFE\xFF" "\0a\0\r"s, "\xFE\xFF" "\0a\0\r\0\n"s, 1},
      {"\xFE\xFF" "\xD8\x00\0x\xDC\x00"s, "\xFE\xFF" "\xD8\x00\0x\xDC\x00\0\r\0\n"s, 1},
      {"\xFF\xFE", "\xFF\xFE", 0},
      {"a\r\nb\r\n", "a\r\nb\r\n", 2},
      {"a\rb\nc\n\rd", "a\r\nb\r\nc\r\n\r\nd\r\n", 5},
      {"a\0b\r\n"s, "a\0b\r\n"s, 1},
      {"\r\n", "\r\n", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const Text path = dir.Write(u"in.txt", c.in);
    TStringList list;
    ASSERT_NO_THROW(list.LoadFromFile(path)) << Show(c.in);
    EXPECT_EQ(list.Count(), c.lines) << Show(c.in);
    const Text out = dir.File(u"out.txt");
    ASSERT_NO_THROW(list.SaveToFile(out)) << Show(c.in);
    EXPECT_EQ(dir.Read(u"out.txt"), c.out) << Show(c.in);
  }
}

TEST_F(StringListFile, FilesWithoutMarkKeepEveryByte) {
  // Every byte value except the line-break bytes, in Windows-1252 and in
  // UTF-8, each file ending with CR LF so that a rewrite is byte-identical.
  std::string ansi;
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != '\n') ansi.push_back(char(b));
  ansi += "\r\n";
  const std::string utf8 = "Stra\xC3\x9F" "e \xF0\x9F\x92\x80\0\r\n\xE2\x82\xAC\r\n"s;
  const struct {
    std::string bytes;
    Encoding encoding;
    bool run;
  } cases[] = {
      {ansi, Encoding::Ansi, tw::testing::AnsiIsWindows1252()},
      {utf8, Encoding::Utf8, kPosixBuild},  // Windows reads it in the ANSI code page
  };
  for (const auto& c : cases) {
    if (!c.run) continue;
    const Text path = dir.Write(u"f.txt", c.bytes);
    TStringList list;
    list.LoadFromFile(path);
    EXPECT_EQ(list.GetEncoding(), c.encoding);
    EXPECT_FALSE(list.LoadedWithMark());
    list.SaveToFile(path);
    EXPECT_EQ(dir.Read(u"f.txt"), c.bytes);
  }
}

// A list that was never loaded (the log file): UTF-8 without a mark on POSIX,
// the ANSI code page on Windows.
TEST_F(StringListFile, ListNeverLoadedIsSavedInThePlatformsEncoding) {
  std::string umlaut = "\xC3\xA4";
  if (!kPosixBuild) {
    if (!tw::testing::AnsiIsWindows1252()) GTEST_SKIP() << "the ANSI code page is not Windows-1252";
    umlaut = "\xE4";
  }
  TStringList list;
  list.Add(u"Nicht ver\u00E4nderte Dateien:");
  list.Add(u"");
  list.Add(u"(Keine)");
  EXPECT_EQ(list.Count(), 3u);
  list.SaveToFile(dir.File(u"log.txt"));
  EXPECT_EQ(dir.Read(u"log.txt"), "Nicht ver" + umlaut + "nderte Dateien:\r\n\r\n(Keine)\r\n");
}

// A file read in Windows-1252 whose new text holds characters that code page
// lacks is not written: no stand-in ever replaces a character, also when the
// character comes after several slices of a large file. The log keeps the
// platform's stand-in.
TEST_F(StringListFile, CharacterTheCodePageLacksLeavesTheFileUntouched) {
  if (!tw::testing::AnsiIsWindows1252()) GTEST_SKIP() << "the ANSI code page is not Windows-1252";
  const std::string big = "\xE4" + std::string(300000, 'a') + "\r\n";
  for (const std::u16string& neu : {std::u16string(u"K\u0151v\u00E1ri"), std::u16string(u"\u2192 \u03A9")}) {
    for (const std::string& before : {std::string("x \xE4\r\n"), big}) {
      const Text path = dir.Write(u"f.txt", before);
      TStringList list;
      list.LoadFromFile(path);
      ASSERT_EQ(list.GetEncoding(), Encoding::Ansi);
      Text text = list.TakeText();
      text += neu;
      list.SetText(std::move(text));
      EXPECT_THROW(list.SaveToFile(path), EEncodingError);
      EXPECT_TRUE(dir.Read(u"f.txt") == before);
      const auto entries = std::filesystem::directory_iterator(tw::testing::FsPath(dir.Path()));
      EXPECT_EQ(std::distance(entries, std::filesystem::directory_iterator()), 1) << "a temporary file was left";
    }
  }
  TStringList list;
  list.LoadFromFile(dir.Write(u"f.txt", "\xE4"));
  list.SetText(u"\u00E4 K\u0151v\u00E1ri");
  list.SaveToFile(dir.File(u"log.txt"), Unmappable::Replace);
  // POSIX writes "?"; Windows' conversion takes the best fit.
  EXPECT_EQ(dir.Read(u"log.txt"), kPosixBuild ? "\xE4 K?v\xE1ri\r\n" : "\xE4 Kov\xE1ri\r\n");
}

TEST_F(StringListFile, SaveReplacesTheWholeOldContent) {
  const Text path = dir.Write(u"f.txt", std::string(10000, 'x'));
  TStringList list;
  list.Add(u"kurz");
  list.SaveToFile(path);
  EXPECT_EQ(dir.Read(u"f.txt"), "kurz\r\n");
}

// Large files are read and written in slices. Each file is longer than any
// slice, and the shifts put every slice boundary at every place inside a
// UTF-8 sequence, a surrogate pair and a CR LF pair.
TEST_F(StringListFile, LargeFilesRoundTripAcrossSliceBoundaries) {
  std::vector<std::string> files;
  for (size_t shift = 0; shift < 6; ++shift) {
    std::string bytes = "\xEF\xBB\xBF" + std::string(shift, 'a');
    for (int i = 0; i < 290000; ++i) bytes += "\xF0\x9F\x92\x80\r\n";
    files.push_back(std::move(bytes));
  }
  for (size_t shift = 0; shift < 4; ++shift) {
    std::string bytes = "\xFF\xFE";
    for (size_t i = 0; i < shift; ++i) bytes += "a\0"s;
    for (int i = 0; i < 290000; ++i) bytes += "\x3D\xD8\x80\xDC\r\0\n\0"s;
    files.push_back(std::move(bytes));
  }
  for (const std::string& bytes : files) {
    const Text path = dir.Write(u"gross.txt", bytes);
    TStringList list;
    list.LoadFromFile(path);
    EXPECT_TRUE(list.JoinedText() == DecodeFile(bytes).joined);
    list.SaveToFile(path);
    EXPECT_TRUE(dir.Read(u"gross.txt") == bytes);  // not printed: megabytes
  }
}

TEST_F(StringListFile, FailedLoadLeavesTheListEmpty) {
  const struct {
    const char16_t* name;
    std::string bytes;  // not written when empty
  } cases[] = {
      {u"fehlt.txt", ""},
      {u"kaputt.txt", "\xEF\xBB\xBF" "ok\r\n\xC3"},
      {u"ungerade.txt", "\xFF\xFE" "abc"},
  };
  for (const auto& c : cases) {
    const Text path = c.bytes.empty() ? dir.File(c.name) : dir.Write(c.name, c.bytes);
    TStringList list;
    list.Add(u"alt");
    EXPECT_THROW(list.LoadFromFile(path), Exception) << Show(c.bytes);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.JoinedText(), u"");
  }
}

TEST_F(StringListFile, LoadingAFolderFails) {
  TStringList list;
  EXPECT_THROW(list.LoadFromFile(dir.MakeFolder(u"ordner")), EStreamError);
}

TEST(StringList, SetTextDividesLikeReadingAndTakeTextEmptiesTheList) {
  TStringList list;
  list.SetText(u"eins\nzwei\r\rdrei\r\n");
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_EQ(list.JoinedText(), u"eins\r\nzwei\r\n\r\ndrei\r\n");
  EXPECT_EQ(list.TakeText(), u"eins\r\nzwei\r\n\r\ndrei\r\n");
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.JoinedText(), u"");
  list.SetText(u"");
  EXPECT_EQ(list.Count(), 0u);
  list.Add(u"a");
  list.Clear();
  EXPECT_EQ(list.JoinedText(), u"");
}

}  // namespace
}  // namespace tw
