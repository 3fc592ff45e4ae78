/*
 * Table-driven unit tests for the text helpers. They check digit grouping, placeholder filling,
 * trimming and ASCII-only comparison, and that upper-casing keeps the length over all 65536 units.
 * The UTF-8 tests check that FromUtf8Escaped and ToUtf8Escaped round-trip every single byte,
 * listed sequences and seeded random byte strings, while ToUtf8Display shows lone surrogates as
 * U+FFFD.
 */
#include "rtl/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace std::string_literals;

namespace tw {
namespace {

TEST(GroupDigits, PutsADotBetweenGroupsOfThreeFromTheRight) {
  const struct {
    int64_t value;
    const char16_t* expected;
  } cases[] = {
      {0, u"0"},           {7, u"7"},           {999, u"999"},
      {1000, u"1.000"},    {1234, u"1.234"},    {12345, u"12.345"},
      {123456, u"123.456"}, {999999, u"999.999"}, {1000000, u"1.000.000"},
      {1234567, u"1.234.567"}, {2147483647, u"2.147.483.647"},
  };
  // The cases cover each size of the leftmost group: 1234 starts with one digit, 12345 with two,
  // 123456 with three; the streamed value names the failing case.
  for (const auto& c : cases) EXPECT_EQ(GroupDigits(c.value), c.expected) << c.value;
}

TEST(Format, FillsEachPlaceholderWithTheNextArgumentInOrder) {
  EXPECT_EQ(Format(u"Die %s \"%s\" existiert nicht", {u"Suchdatei", u"/a/b c.txt"}),
            u"Die Suchdatei \"/a/b c.txt\" existiert nicht");
  // %d takes a text argument exactly like %s; Format does no number formatting of its own.
  EXPECT_EQ(Format(u"#%d: \"%s\"", {u"12", u"x"}), u"#12: \"x\"");
  // An argument that itself holds a placeholder is not filled again.
  EXPECT_EQ(Format(u"[%s][%s]", {u"%s", u"b"}), u"[%s][b]");
  // A "%" that starts no placeholder is plain text.
  EXPECT_EQ(Format(u"100% %x %", {}), u"100% %x %");
  EXPECT_EQ(Format(u"ohne", {}), u"ohne");
}

TEST(Trim, RemovesCodesUpTo32AtBothEndsOnly) {
  // Text fields let cases hold NUL units; the s suffix on u"\0x\0"s keeps all three units, while a
  // plain literal would stop at the first NUL, and Trim removes NUL as code 0.
  const struct {
    Text in, out;
  } cases[] = {
      {u"", u""},
      {u"   ", u""},
      {u"abc", u"abc"},
      {u"  a b  ", u"a b"},
      {u"\t\r\na\x1F", u"a"},
      {u"\0x\0"s, u"x"},
      {u"\u00A0a\u00A0", u"\u00A0a\u00A0"},  // no-break space is above 32
      {u"!a!", u"!a!"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out);
}

TEST(CompareTextEqual, IgnoresTheCaseOfAsciiLettersOnly) {
  // The last three cases differ only by 0x20, as lower and upper letters do, showing that only
  // a..z are folded.
  const struct {
    const char16_t *a, *b;
    bool equal;
  } cases[] = {
      {u"abc", u"ABC", true},
      {u"aZ", u"Az", true},
      {u"", u"", true},
      {u"abc", u"abcd", false},
      {u"a", u"b", false},
      {u"\u00E4", u"\u00C4", false},  // ä / Ä
      {u"[", u"{", false},            // differ by the case bit but are no letters
      {u"@", u"`", false},
      {u"^", u"~", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareTextEqual(c.a, c.b), c.equal) << ::testing::PrintToString(Text(c.a)) << " "
                                                   << ::testing::PrintToString(Text(c.b));
}

TEST(AnsiUpperCase, MapsOneUnitToOneUnit) {
  const struct {
    char16_t in, out;
  } cases[] = {
      {u'a', u'A'},         {u'z', u'Z'},         {u'A', u'A'},
      {u'1', u'1'},         {u'\u00E4', u'\u00C4'}, {u'\u00F6', u'\u00D6'},
      {u'\u00FC', u'\u00DC'}, {u'\u00DF', u'\u00DF'},  // ß has no one-unit upper case
      {u'\u00FF', u'\u0178'}, {u'\u03C9', u'\u03A9'}, {u'\u044F', u'\u042F'},
      {u'\u0149', u'\u0149'}, {u'\uFB00', u'\uFB00'},  // upper case of two units: stays
      {u'\xD83D', u'\xD83D'}, {u'\xDC80', u'\xDC80'},  // surrogates stay
      {u'\0', u'\0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperUnit(c.in), c.out) << int(c.in);
    EXPECT_EQ(AnsiUpperCase(Text(1, c.in)), Text(1, c.out)) << int(c.in);
  }
  // The s suffix keeps the embedded NUL; U+1F480 is the pair D83D DC80, whose units map to
  // themselves, so the text keeps its length.
  const Text text = u"Stra\u00DFe \u00E4\0x\U0001F480"s;
  const Text upper = AnsiUpperCase(text);
  EXPECT_EQ(upper.size(), text.size());
  EXPECT_EQ(upper, u"STRA\u00DFE \u00C4\0X\U0001F480"s);
}

TEST(AnsiUpperCase, NeverChangesTheLengthOverAllUnits) {
  Text all(65536, u'\0');
  // Each unit value sits at the index equal to itself, so upper[i] is the image of i.
  for (uint32_t i = 0; i < 65536; ++i) all[i] = char16_t(i);
  const Text upper = AnsiUpperCase(all);
  ASSERT_EQ(upper.size(), all.size());
  for (uint32_t i = 0xD800; i <= 0xDFFF; ++i) EXPECT_EQ(upper[i], char16_t(i)) << i;
}

TEST(IntToStr, WritesPlainDecimalDigits) {
  EXPECT_EQ(IntToStr(0), u"0");
  EXPECT_EQ(IntToStr(-1), u"-1");
  // 5368709120 needs more than 32 bits, so this checks that the full int64_t reaches the digits.
  EXPECT_EQ(IntToStr(5368709120), u"5368709120");
}

// File names on POSIX are bytes: every byte string must survive the way
// through the program's UTF-16 text.
TEST(Utf8Escaping, EverySingleByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const std::string bytes(1, char(b));
    const Text t = FromUtf8Escaped(bytes);
    ASSERT_EQ(t.size(), 1u) << b;
    // Bytes below 0x80 decode to themselves; any higher byte alone is no valid sequence and
    // becomes U+DC00 plus the byte.
    EXPECT_EQ(t[0], b < 0x80 ? char16_t(b) : char16_t(0xDC00 + b)) << b;
    EXPECT_EQ(ToUtf8Escaped(t), bytes) << b;
  }
}

TEST(Utf8Escaping, ValidSequencesDecodeAndInvalidBytesBecomeLoneSurrogates) {
  const struct {
    std::string bytes;
    Text text;
  } cases[] = {
      {"Stra\xC3\x9F" "e", u"Stra\u00DFe"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x92\x80", u"\U0001F480"},  // low surrogate DC80 inside a valid pair
      {"\xF0\x90\x82\x80", u"\U00010080"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"a\xC3", u"a\xDCC3"},                          // truncated
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                  // overlong
      {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},        // overlong
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},        // encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
      {"\xE4rger", u"\xDCE4rger"},                    // Windows-1252 ä
      {"\xF0\x9F\x92\x80\x80", u"\U0001F480\xDC80"},  // a pair, then a stray byte
  };
  for (const auto& c : cases) {
    // Each case is checked in both directions, so invalid bytes must come back exactly as they
    // were.
    EXPECT_EQ(FromUtf8Escaped(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(ToUtf8Escaped(c.text), c.bytes) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Escaping, RandomByteStringsRoundTrip) {
  // A fixed seed draws the same 20000 strings on every run, so a failure can be reproduced.
  std::mt19937 rng(20261215);
  // Bytes weighted towards the ones that start or continue sequences.
  const std::string pool =
      "aZ/.\x80\x8F\x90\xBF\xC0\xC2\xC3\xDF\xE0\xE2\xED\xEF\xF0\xF4\xF5\xFF\xA0\x9F";
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    // Lengths 0..11; one byte in four is drawn from all 256 values, the rest from the pool.
    const int len = int(rng() % 12);
    for (int i = 0; i < len; ++i)
      bytes.push_back(rng() % 4 == 0 ? char(rng() % 256) : pool[rng() % pool.size()]);
    ASSERT_EQ(ToUtf8Escaped(FromUtf8Escaped(bytes)), bytes) << ::testing::PrintToString(bytes);
  }
}

TEST(Utf8Escaping, DisplayShowsLoneSurrogatesAsReplacementCharacter) {
  // The lone U+DCE4, which ToUtf8Escaped would write as one raw byte, appears here as EF BF BD.
  EXPECT_EQ(ToUtf8Display(u"a\xDCE4" u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToUtf8Display(u"\xD800"), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8Display(u"\U0001F480\u00E4"), "\xF0\x9F\x92\x80\xC3\xA4");
}

TEST(WithoutControls, ShowsC0C1AndDelAsQuestionMarks) {
  const struct {
    Text in, out;
  } cases[] = {
      {u"a\r\nb", u"a??b"},
      {u"\x1B[2J\x07", u"?[2J?"},
      {u"\x7F\x80\x85\x9F", u"????"},
      {u" ~\xA0\xE4\xFFFD\xDC80", u" ~\xA0\xE4\xFFFD\xDC80"},  // printable and lone surrogates stay
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutControls(c.in), c.out);
}

}  // namespace
}  // namespace tw
