/*
 * Tests TextLaden for the search and the replace file. It checks which text each file's bytes give
 * across encodings and line-break forms, and the exact console writes on success, on an empty
 * search file, on a missing path and on bytes that cannot be decoded. Each case writes the file
 * into a scratch folder and sets the target text to "alt" where the test checks that it is
 * replaced or cleared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Textwechsler/Textwechsler.h"
#include "testing/test_support.h"

using namespace std::string_literals;

namespace tw {
namespace {

using tw::testing::ConsoleCapture;
using tw::testing::kPosixBuild;
using tw::testing::TempDir;

// The run's list exists while TextLaden runs; both paths point into a
// scratch folder.
class TextLadenTest : public ::testing::Test {
 protected:
  // A fresh list for each test, since TextLaden clears and fills Arbeitsliste; TearDown drops it
  // again.
  void SetUp() override {
    Arbeitsliste = std::make_unique<TStringList>();
    Suchdatei = dir.File(u"Suchen.txt");
    Ersetzdatei = dir.File(u"Ersetzen.txt");
  }
  void TearDown() override { Arbeitsliste.reset(); }

  // The progress text TextLaden writes before loading, without a line end.
  static Text Loading(TextView art, TextView path) {
    return Format(u"Lade %s \"%s\"...", {art, path});
  }
  // The console writes, one by one: a progress text without line end, and
  // each line with its CR LF in one write.
  using Writes = std::vector<Text>;

  TempDir dir;
};

// One loading case: a name for the trace, the file's raw bytes and the text TextLaden should give
// for them.
struct LoadCase {
  const char* name;
  std::string bytes;
  Text expected;
};

// Search and replace files that load; the text is the file's content, with
// the CR LF that joining adds dropped only when there is no mark.
const LoadCase kLoads[] = {
    {"CR LF only", "\r\n", u"\r\n"},
    {"ANSI without final break", "abc", u"abc"},
    {"ANSI with final CR LF", "abc\r\n", u"abc\r\n"},
    {"ANSI two lines", "a\r\nb", u"a\r\nb"},
    {"LF only", "a\nb", u"a\r\nb"},
    {"LF only, final LF", "a\nb\n", u"a\r\nb\r\n"},
    {"CR only", "a\rb", u"a\r\nb"},
    {"final lone CR", "abc\r", u"abc\r\n"},
    {"LF CR", "abc\n\r", u"abc\r\n\r\n"},
    {"many LF", "x\n\n\ny", u"x\r\n\r\n\r\ny"},
    {"NUL kept", "a\0b\0"s, u"a\0b\0"s},
    {"UTF-8 mark without final break", "\xEF\xBB\xBF" "abc", u"abc\r\n"},
    {"UTF-8 mark with final break", "\xEF\xBB\xBF" "abc\r\n", u"abc\r\n"},
    {"UTF-8 mark, LF", "\xEF\xBB\xBF" "a\n\xC3\xA4", u"a\r\n\u00E4\r\n"},
    {"UTF-16 LE mark", "\xFF\xFE" "a\0b\0c\0"s, u"abc\r\n"},
    {"UTF-16 BE mark", "\xFE\xFF" "\0a\0b\0c"s, u"abc\r\n"},
    {"UTF-16 LE mark, final break", "\xFF\xFE" "a\0b\0c\0\r\0\n\0"s, u"abc\r\n"},
};

TEST_F(TextLadenTest, SearchFileGivesItsContent) {
  // Every case of kLoads runs as a search file here, and again as a replace file in the next test.
  for (const LoadCase& c : kLoads) {
    SCOPED_TRACE(c.name);
    dir.Write(u"Suchen.txt", c.bytes);
    // A stale value, to see that the loaded text replaces it.
    Suchtext = u"alt";
    ConsoleCapture console;
    EXPECT_TRUE(TextLaden(true, Suchtext));
    EXPECT_EQ(Suchtext, c.expected);
    // Exactly two writes: the progress text, then "OK." with its line end.
    EXPECT_EQ(console.Writes(), (Writes{Loading(u"Suchdatei", Suchdatei), u"OK.\r\n"}));
    EXPECT_EQ(Arbeitsliste->Count(), 0u);  // the list is handed back empty
  }
}

TEST_F(TextLadenTest, ReplaceFileGivesItsContent) {
  for (const LoadCase& c : kLoads) {
    SCOPED_TRACE(c.name);
    dir.Write(u"Ersetzen.txt", c.bytes);
    ConsoleCapture console;
    EXPECT_TRUE(TextLaden(false, Ersetztext));
    EXPECT_EQ(Ersetztext, c.expected);
    EXPECT_EQ(console.Writes(), (Writes{Loading(u"Ersetzdatei", Ersetzdatei), u"OK.\r\n"}));
  }
}

TEST_F(TextLadenTest, FileWithoutMarkIsUtf8OrWindows1252) {
  // The expected texts hold only when the ANSI code page is Windows-1252, so the test is skipped
  // elsewhere.
  if (!tw::testing::AnsiIsWindows1252()) GTEST_SKIP() << "the ANSI code page is not Windows-1252";
  const LoadCase cases[] = {
      {"Windows-1252", "Stra\xDF" "e\r\n", u"Stra\u00DF" u"e\r\n"},
      {"Windows-1252, LF", "\x80\n\x9D", u"\u20AC\r\n\u009D"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(u"Suchen.txt", c.bytes);
    ConsoleCapture console;
    EXPECT_TRUE(TextLaden(true, Suchtext));
    EXPECT_EQ(Suchtext, c.expected);
  }
  if (!kPosixBuild) return;
  // POSIX: a file that is valid UTF-8 as a whole is read as UTF-8.
  dir.Write(u"Suchen.txt", "Stra\xC3\x9F" "e");
  ConsoleCapture console;
  EXPECT_TRUE(TextLaden(true, Suchtext));
  EXPECT_EQ(Suchtext, u"Stra\u00DF" u"e");
}

// A search file that yields no line is refused, even when it has a mark, and the target is
// cleared.
TEST_F(TextLadenTest, SearchFileWithoutLinesIsRefused) {
  const LoadCase cases[] = {
      {"zero bytes", "", u""},
      {"UTF-8 mark only", "\xEF\xBB\xBF", u""},
      {"UTF-16 mark only", "\xFF\xFE", u""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(u"Suchen.txt", c.bytes);
    Suchtext = u"alt";
    ConsoleCapture console;
    EXPECT_FALSE(TextLaden(true, Suchtext));
    EXPECT_EQ(Suchtext, u"");
    EXPECT_EQ(console.Writes(), (Writes{Loading(u"Suchdatei", Suchdatei), u"Fehler!\r\n",
                                        u"Es ist kein Suchtext vorhanden!\r\n"}));
  }
}

TEST_F(TextLadenTest, ReplaceFileWithoutLinesGivesTheEmptyText) {
  // The same bytes that are refused as a search file give the empty text as a replace file.
  for (const char* bytes : {"", "\xEF\xBB\xBF"}) {
    dir.Write(u"Ersetzen.txt", bytes);
    Ersetztext = u"alt";
    ConsoleCapture console;
    EXPECT_TRUE(TextLaden(false, Ersetztext));
    EXPECT_EQ(Ersetztext, u"");
    EXPECT_EQ(console.Writes(), (Writes{Loading(u"Ersetzdatei", Ersetzdatei), u"OK.\r\n"}));
  }
}

TEST_F(TextLadenTest, PathThatIsNoFileIsReportedWithoutProgressLine) {
  // Suchen.txt is never written, so the search case is a missing file, while Ersetzen.txt is a
  // folder.
  dir.MakeFolder(u"Ersetzen.txt");
  const struct {
    bool suche;
    const char16_t* art;
  } cases[] = {{true, u"Suchdatei"}, {false, u"Ersetzdatei"}};  // missing, a folder
  for (const auto& c : cases) {
    const Text& path = c.suche ? Suchdatei : Ersetzdatei;
    Text text = u"alt";
    ConsoleCapture console;
    EXPECT_FALSE(TextLaden(c.suche, text));
    // Cleared even though nothing was loaded.
    EXPECT_EQ(text, u"");
    // No "!" at the end of this one message.
    EXPECT_EQ(console.Writes(), Writes{Format(u"Die %s \"%s\" existiert nicht\r\n", {c.art, path})});
  }
}

// Each case pairs a mark with bytes that do not decode under it; the search and the replace file
// fail the same way.
TEST_F(TextLadenTest, UndecodableFileFailsToLoad) {
  const struct {
    bool suche;
    const char16_t* art;
    std::string bytes;
  } cases[] = {
      {true, u"Suchdatei", "\xEF\xBB\xBF" "abc\xC3(\r\n"},
      {false, u"Ersetzdatei", "\xEF\xBB\xBF\xED\xA0\x80"},
      {true, u"Suchdatei", "\xFF\xFE" "abc"},
  };
  for (const auto& c : cases) {
    dir.Write(c.suche ? u"Suchen.txt" : u"Ersetzen.txt", c.bytes);
    const Text& path = c.suche ? Suchdatei : Ersetzdatei;
    Text text = u"alt";
    ConsoleCapture console;
    EXPECT_FALSE(TextLaden(c.suche, text));
    EXPECT_EQ(text, u"");
    EXPECT_EQ(console.Writes(),
              (Writes{Loading(c.art, path), u"Fehler!\r\n",
                      Format(u"Die %s \"%s\" konnte nicht geladen werden!\r\n", {c.art, path})}));
    // The list is left empty after a failed load too.
    EXPECT_EQ(Arbeitsliste->Count(), 0u);
  }
}

TEST_F(TextLadenTest, PathIsShownAsHeld) {
  // A relative path given by switch appears exactly as typed.
  Suchdatei = u"gibt-es-nicht.txt";
  ConsoleCapture console;
  // Fails at the existence check, so the one line is all that is written.
  EXPECT_FALSE(TextLaden(true, Suchtext));
  EXPECT_EQ(console.Output(), u"Die Suchdatei \"gibt-es-nicht.txt\" existiert nicht\r\n");
}

}  // namespace
}  // namespace tw
