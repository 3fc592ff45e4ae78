/*
 * Checks ErsetzeInListe against a plain model of the replacement. Run sets the globals Suchtext,
 * Ersetztext and GrossKlein, loads a file text into Arbeitsliste, calls the engine and compares
 * both its answer and the list's joined text with the model. Fixed cases, long runs of occurrences
 * and random texts go through Run, while the last test takes a real file from disk and back. SetUp
 * gives each test a fresh list; TearDown frees it and resets GrossKlein, since globals outlive the
 * fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "Textwechsler/Textwechsler.h"
#include "testing/test_support.h"

using namespace std::string_literals;

namespace tw {
namespace {

using tw::testing::TempDir;

// The rules written out plainly: the joined text, the leftmost occurrence of
// the (upper-cased) pattern in the (upper-cased) rest, the part before it and
// the replacement copied, the search going on behind the occurrence; then the
// new text divided into lines again (every break CR LF, no line from a final
// break).
struct ModelResult {
  // The expected joined text of the list afterwards, with CR LF breaks.
  Text joined;
  // True when at least one occurrence was replaced, even if the text did not change.
  bool found;
};

// Every CR, LF or CR LF pair ends a line and becomes CR LF, and an unfinished last line gets a
// break. For example "a\rb\n\nc" yields "a\r\nb\r\n\r\nc\r\n".
Text ModelLines(const Text& text) {
  Text joined, line;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      joined += line + u"\r\n";
      line.clear();
      open = false;
      // The LF of a CR LF pair is skipped, so the pair ends only one line.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  // open is set only by characters since the last break, so a final break adds no empty line.
  if (open) joined += line + u"\r\n";
  return joined;
}

ModelResult Model(const Text& joined, const Text& such, const Text& ersetz, bool grossKlein) {
  // Occurrences are found in the upper-cased copy, but text is copied from joined, so case outside
  // the occurrences survives. This relies on upper-casing keeping the length, which the sharp s
  // cases check.
  const Text copy = grossKlein ? joined : AnsiUpperCase(joined);
  const Text pattern = grossKlein ? such : AnsiUpperCase(such);
  Text neu;
  size_t rest = 0;
  int count = 0;
  // An empty pattern gives npos at once, so the text is copied unchanged and count stays 0.
  while (rest < copy.size()) {
    const size_t p = pattern.empty() ? Text::npos : copy.find(pattern, rest);
    if (p == Text::npos) {
      neu += joined.substr(rest);
      break;
    }
    neu += joined.substr(rest, p - rest) + ersetz;
    // The search goes on behind the occurrence, so the inserted text is never searched and
    // occurrences never overlap: "aaa" with "aa" replaced by "b" gives "ba".
    rest = p + such.size();
    ++count;
  }
  return {ModelLines(neu), count > 0};
}

class ErsetzeInListeTest : public ::testing::Test {
 protected:
  // Each test starts with an empty list of its own.
  void SetUp() override { Arbeitsliste = std::make_unique<TStringList>(); }
  void TearDown() override {
    Arbeitsliste.reset();
    GrossKlein = false;
  }

  // Runs the engine on a file text (divided as reading divides it) and checks
  // it against the model; returns the engine's joined result.
  Text Run(const Text& file, const Text& such, const Text& ersetz, bool grossKlein, bool& found) {
    Suchtext = such;
    Ersetztext = ersetz;
    GrossKlein = grossKlein;
    Arbeitsliste->SetText(Text(file));
    // Taken before the call, because the engine replaces the list's contents.
    const Text before = Arbeitsliste->JoinedText();
    found = ErsetzeInListe();
    const ModelResult m = Model(before, such, ersetz, grossKlein);
    EXPECT_EQ(found, m.found);
    EXPECT_EQ(Arbeitsliste->JoinedText(), m.joined);
    return Arbeitsliste->JoinedText();
  }
};

TEST_F(ErsetzeInListeTest, ReplacesLeftToRightWithoutOverlapOrRescanning) {
  const struct {
    const char* name;
    Text file, such, ersetz;
    bool grossKlein;
    Text joined;  // the list's lines afterwards
    bool found;
  } cases[] = {
      {"aaa/aa", u"aaa", u"aa", u"b", false, u"ba\r\n", true},
      {"aaaa/aa", u"aaaa", u"aa", u"b", false, u"bb\r\n", true},
      {"inserted text not searched", u"aba", u"a", u"aa", false, u"aabaa\r\n", true},
      {"replacement holds the search text", u"xax", u"a", u"aXa", true, u"xaXax\r\n", true},
      {"case ignored", u"Haus HAUS haus", u"haus", u"Heim", false, u"Heim Heim Heim\r\n", true},
      {"case kept", u"Haus HAUS haus", u"haus", u"Heim", true, u"Haus HAUS Heim\r\n", true},
      {"case outside occurrences kept", u"xHAUSy", u"Haus", u"h", false, u"xhy\r\n", true},
      {"umlauts upper-cased", u"\u00E4RGER \u00C4rger", u"\u00E4rger", u"x", false, u"x x\r\n",
       true},
      {"sharp s never becomes SS", u"Stra\u00DF" u"e", u"STRASSE", u"x", false,
       u"Stra\u00DF" u"e\r\n", false},
      {"sharp s matches itself", u"STRA\u00DF" u"E", u"stra\u00DF" u"e", u"x", false, u"x\r\n",
       true},
      {"no occurrence", u"abc\ndef", u"xyz", u"q", false, u"abc\r\ndef\r\n", false},
      {"multi-line search across LF breaks", u"alpha\nbeta\ngamma", u"alpha\r\nbeta", u"eins",
       false, u"eins\r\ngamma\r\n", true},
      {"multi-line search across CR breaks", u"alpha\rbeta\r", u"ALPHA\r\nBETA\r\n", u"z", false,
       u"z\r\n", true},
      {"search ending in CR LF at the end without final break", u"a\r\nx", u"x\r\n", u"y", false,
       u"a\r\ny\r\n", true},
      {"whole lines removed", u"foo\r\nbar\r\nfoo\r\nbarfoo\r\nbaz", u"foo\r\n", u"", false,
       u"bar\r\nbarbaz\r\n", true},
      {"everything removed", u"foo\r\n", u"FOO\r\n", u"", false, u"", true},
      {"replacement splits a line", u"vorher mitte nachher", u"mitte", u"eins\r\nzwei", false,
       u"vorher eins\r\nzwei nachher\r\n", true},
      {"replacement with lone LF", u"a-b", u"-", u"\n", false, u"a\r\nb\r\n", true},
      {"empty file", u"", u"a", u"b", false, u"", false},
      {"NUL in the text", u"a\0b\0\nc"s, u"\0"s, u"<NUL>", true, u"a<NUL>b<NUL>\r\nc\r\n", true},
      {"NUL in the search text", u"x\0y x\0z"s, u"X\0Y"s, u"-", false, u"- x\0z\r\n"s, true},
      {"search equals replacement", u"abc", u"b", u"b", false, u"abc\r\n", true},
      {"empty search text", u"abc", u"", u"x", false, u"abc\r\n", false},
      {"occurrence at the end", u"xyab", u"ab", u"", false, u"xy\r\n", true},
      {"pattern longer than text", u"ab", u"abc", u"", false, u"ab\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    const Text joined = Run(c.file, c.such, c.ersetz, c.grossKlein, found);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(joined, c.joined);
  }
}

TEST_F(ErsetzeInListeTest, LongRunsOfOccurrences) {
  auto repeat = [](TextView t, size_t n) {
    Text r;
    for (size_t i = 0; i < n; ++i) r += t;
    return r;
  };
  const Text as(100000, u'a');
  // Expected sizes: 100000 "a" replaced by "bb" give 200000 "b"; "aa" replaced by "b" gives 50000
  // "b"; with 100001 "a", removing 50000 pairs leaves one "a".
  const struct {
    Text file, such, ersetz;
    Text joined;
  } cases[] = {
      {as, u"a", u"bb", Text(200000, u'b') + u"\r\n"},
      {as, u"aa", u"b", Text(50000, u'b') + u"\r\n"},
      {as + u"a", u"aa", u"", u"a\r\n"},
      {repeat(u"ab", 50000), u"AB", u"ba", repeat(u"ba", 50000) + u"\r\n"},
      // Every "a" becomes a line break: with the file's own final break,
      // 100001 empty lines.
      {as, u"A", u"\r\n", repeat(u"\r\n", 100001)},
  };
  for (const auto& c : cases) {
    bool found = false;
    const Text joined = Run(c.file, c.such, c.ersetz, false, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(joined.size(), c.joined.size());
    EXPECT_TRUE(joined == c.joined);  // not printed: too long to read
  }
  // Checks the list left by the last case: 100001 empty lines.
  EXPECT_EQ(Arbeitsliste->Count(), 100001u);
}

// Many small random texts over an alphabet rich in case pairs, line breaks
// and self-overlapping patterns, each compared with the model.
TEST_F(ErsetzeInListeTest, AgreesWithTheModelOnRandomTexts) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(4711);
  // The s suffix makes a std::u16string that keeps the embedded NUL, so NUL is one of the letters.
  const Text alphabet = u"aAbB\r\n\u00E4\u00C4\u00DF\0"s;
  auto random = [&](size_t maxLen) {
    Text t;
    // Lengths run from 0 to maxLen, so empty files and empty search texts occur too.
    const size_t len = rng() % (maxLen + 1);
    for (size_t i = 0; i < len; ++i) t.push_back(alphabet[rng() % alphabet.size()]);
    return t;
  };
  for (int round = 0; round < 5000; ++round) {
    const Text file = random(40);
    const Text such = random(4);
    const Text ersetz = random(5);
    const bool grossKlein = rng() % 2 == 0;
    bool found = false;
    Run(file, such, ersetz, grossKlein, found);
    // Stops at the first failing round and prints its inputs, so the report names one reproducible
    // case.
    if (HasFailure()) {
      ADD_FAILURE() << "file " << ::testing::PrintToString(file) << " such "
                    << ::testing::PrintToString(such) << " ersetz "
                    << ::testing::PrintToString(ersetz) << " grossKlein " << grossKlein;
      return;
    }
  }
}

// The way a processed file takes: loaded from disk, replaced, saved back.
TEST_F(ErsetzeInListeTest, RewrittenFileHasCrLfBreaksAndKeepsItsEncoding) {
  TempDir dir;
  const struct {
    std::string in;
    Text such, ersetz;
    std::string out;
  } cases[] = {
      {"eins\nzwei\nzwei", u"zwei", u"drei", "eins\r\ndrei\r\ndrei\r\n"},
      {"\xEF\xBB\xBF" "Gr\xC3\xBC\xC3\x9F" "e\r", u"GR\u00DC\u00DF" u"E", u"Hallo",
       "\xEF\xBB\xBF" "Hallo\r\n"},
      {"\xFE\xFF\0a\0\n\0b"s, u"A\r\nB", u"c", "\xFE\xFF\0c\0\r\0\n"s},
  };
  // Each case writes raw bytes, then loads, replaces and saves them. A plain LF file comes back
  // with CR LF breaks and a final break, and the files with a mark keep that mark and their
  // encoding.
  for (const auto& c : cases) {
    const Text path = dir.Write(u"f.txt", c.in);
    Arbeitsliste->LoadFromFile(path);
    Suchtext = c.such;
    Ersetztext = c.ersetz;
    // ASSERT ends the test when nothing is found, because the saved bytes would not show a
    // replacement.
    ASSERT_TRUE(ErsetzeInListe());
    Arbeitsliste->SaveToFile(path);
    EXPECT_EQ(dir.Read(u"f.txt"), c.out);
  }
}

}  // namespace
}  // namespace tw
