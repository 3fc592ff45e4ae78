/*
 * Tests ByteScanner against its promise: a "no" answer is only allowed where the decoded, joined
 * text holds no occurrence. Each scanner is built the way the run builds a finder, upper-cased
 * through UpperTable or matched exactly, over an explicit single-byte table. The POSIX build also
 * decodes every file and searches it with PatternFinder, so that both answers can be compared.
 * Further tests cover the long-s case rule, reading without UTF-8, settings that leave the scanner
 * unusable, and occurrences split across piece boundaries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Textwechsler/byte_scan.h"
#include "Textwechsler/pattern_finder.h"
#include "testing/test_support.h"

using namespace std::string_literals;
using tw::testing::kPosixBuild;

namespace tw {
namespace {

// Windows-1252 as the POSIX build reads it; given explicitly so that both
// builds test the same rules.
struct Cp1252 {
  char16_t table[256];
  Cp1252() {
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Only bytes 0x80..0x9F are taken from kHigh; every other byte maps to the unit of the same
    // number.
    for (int b = 0; b < 256; ++b) table[b] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b);
  }
};

enum class Mode { UpperCased, CaseMatched };

// UpperCased upper-cases the pattern and compares through UpperTable; CaseMatched passes the
// pattern unchanged with no map, so units must be equal.
ByteScanner MakeScanner(const Text& such, Mode mode, bool tryUtf8 = true) {
  // Static: the table is built once and outlives every scanner made here.
  static const Cp1252 cp;
  const bool exact = mode == Mode::CaseMatched;
  return ByteScanner(exact ? such : AnsiUpperCase(such), exact ? nullptr : UpperTable(), cp.table, tryUtf8);
}

// Hands the bytes out in pieces of one fixed size.
class PieceSource : public ByteSource {
 public:
  PieceSource(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  size_t Read(char* buffer, size_t size) override {
    // The smallest of the requested size, the piece size and what is left, so a read returns 0
    // once every byte has been handed out.
    const size_t n = std::min({size, piece_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Rewind() override { pos_ = 0; }

 private:
  std::string_view bytes_;
  size_t piece_;
  size_t pos_ = 0;
};

// POSIX only (its files without a mark are UTF-8 or Windows-1252): whether
// the decoded, joined text holds the pattern, the way the run decides it.
bool DecodedHolds(const Text& such, Mode mode, std::string_view bytes) {
  // Uses the same pattern and mapping as MakeScanner, so the scan and the decoded search judge the
  // same pattern.
  const bool exact = mode == Mode::CaseMatched;
  PatternFinder finder(exact ? such : AnsiUpperCase(such), exact ? nullptr : UpperTable());
  return finder.Find(DecodeFile(bytes).joined, 0) != PatternFinder::npos;
}

struct Case {
  const char* what;
  Text such;
  Mode mode;
  std::string bytes;
  bool may;  // what the scan must say
};

TEST(ByteScanner, ProvesAbsenceOnlyWhereTheDecodedTextHasNoOccurrence) {
  const std::string utf8Long = "\xF0\x90\x90\x80";  // U+10400, a surrogate pair
  // Cases cover partial prefixes at the end of the data, cut UTF-8 sequences, NUL units, surrogate
  // pairs and marks. A pattern that begins with a break makes the scanner unusable, so even "abc"
  // gets "may". Two bytes of a UTF-8 mark are read as ordinary bytes and judged.
  const std::vector<Case> cases = {
      {"found, case ignored", u"haus", Mode::UpperCased, "Das HAUS steht", true},
      {"first unit everywhere, rest nowhere", u"haus", Mode::UpperCased, "Der Hase hat Hunger", false},
      {"empty file", u"haus", Mode::UpperCased, "", false},
      {"case matched: other case", u"haus", Mode::CaseMatched, "Das HAUS", false},
      {"case matched: same case", u"haus", Mode::CaseMatched, "das haus", true},
      {"at the very end", u"haus", Mode::UpperCased, "xxHau", false},
      {"sharp s stays one unit", u"STRASSE", Mode::UpperCased, "Stra\xC3\x9F" "e", false},
      {"sharp s, UTF-8", u"stra\u00DFe", Mode::UpperCased, "STRA\xC3\x9F" "E", true},
      {"sharp s, Windows-1252", u"stra\u00DFe", Mode::UpperCased, "STRA\xDF" "E", true},
      {"umlaut first, UTF-8", u"\u00E4pfel", Mode::UpperCased, "drei \xC3\x84PFEL", true},
      {"umlaut first, Windows-1252", u"\u00E4pfel", Mode::UpperCased, "drei \xC4PFEL\xFF", true},
      {"umlaut first, absent", u"\u00E4pfel", Mode::UpperCased, "drei Apfel \xC3\xA4", false},
      {"euro sign, UTF-8", u"\u20ACuro", Mode::UpperCased, "\xE2\x82\xACURO", true},
      {"euro sign, Windows-1252 byte 80", u"\u20ACuro", Mode::UpperCased, "1 \x80uro", true},
      {"euro sign, cut UTF-8", u"\u20ACuro", Mode::UpperCased, "\xE2\x82uro", false},
      {"break after the first units", u"x\r\n", Mode::UpperCased, "a x", true},
      {"break after the first units, absent", u"x\r\n", Mode::UpperCased, "a y\n", false},
      {"break within, matched on both sides", u"foo\r\nbar", Mode::UpperCased, "foo\nbar", true},
      {"break within, prefix absent", u"foo\r\nbar", Mode::UpperCased, "fo\nbar", false},
      {"break first: every non-empty file", u"\r\nfoo", Mode::UpperCased, "abc", true},
      {"line feed first: every non-empty file", u"\nfoo", Mode::CaseMatched, "abc", true},
      {"NUL inside", u"a\0b"s, Mode::CaseMatched, "x a\0b"s, true},
      {"NUL inside, absent", u"a\0b"s, Mode::CaseMatched, "x a b\0"s, false},
      {"NUL first", u"\0x"s, Mode::UpperCased, "\0\0X"s, true},
      {"surrogate pair", u"\U00010400!", Mode::UpperCased, "a" + utf8Long + "!", true},
      {"low surrogate first", u"\xDC00" "x", Mode::CaseMatched, utf8Long + "x", true},
      {"low surrogate first, absent", u"\xDC00" "x", Mode::CaseMatched, utf8Long + "y", false},
      {"UTF-8 mark: decoded as before", u"haus", Mode::UpperCased, "\xEF\xBB\xBFnichts", true},
      {"UTF-16 mark: decoded as before", u"haus", Mode::UpperCased, "\xFF\xFEn\0", true},
      {"two bytes of a UTF-8 mark are no mark", u"haus", Mode::UpperCased, "\xEF\xBB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteScanner scanner = MakeScanner(c.such, c.mode);
    EXPECT_EQ(scanner.MayHoldOccurrence(c.bytes), c.may);
    // Soundness: each "no" must agree with the decoded text holding no occurrence.
    if (kPosixBuild && !c.may) {
      EXPECT_FALSE(DecodedHolds(c.such, c.mode, c.bytes));
    }
    // Where the scan judges, the expected "may" cases here do hold one.
    const bool judged = scanner.Usable() && c.bytes.substr(0, 2) != "\xFF\xFE" && c.bytes.substr(0, 3) != "\xEF\xBB\xBF";
    if (kPosixBuild && c.may && judged) {
      EXPECT_TRUE(DecodedHolds(c.such, c.mode, c.bytes));
    }
  }
}

TEST(ByteScanner, LongSMatchesSWhereTheUpperCaseTableSaysSo) {
  // POSIX's table upper-cases long s to S; Wine's CharUpperBuffW leaves it.
  const bool folds = UpperUnit(u'\u017F') == u'S';
  const std::string utf8 = "die \xC5\xBFonne";  // U+017F, long s
  EXPECT_EQ(MakeScanner(u"sonne", Mode::UpperCased).MayHoldOccurrence(utf8), folds);
  // Matched exactly, the long s is a different unit from 's', so the pattern is absent.
  EXPECT_FALSE(MakeScanner(u"sonne", Mode::CaseMatched).MayHoldOccurrence(utf8));
  // Upper-cased, the pattern becomes "SONNE" only where the table folds the long s.
  EXPECT_EQ(MakeScanner(u"\u017Fonne", Mode::UpperCased).MayHoldOccurrence("SONNE"), folds);
  EXPECT_TRUE(MakeScanner(u"\u017Fonne", Mode::CaseMatched).MayHoldOccurrence(utf8));
}

TEST(ByteScanner, WithoutUtf8OnlyTheSingleByteReadingCounts) {
  // As on Windows: a file without a mark is read in the ANSI code page only.
  const std::string aeUtf8 = "\xC3\xA4";
  // Without UTF-8 the two bytes are read as two single-byte units, neither of them the upper-cased
  // pattern unit.
  EXPECT_FALSE(MakeScanner(u"\u00E4", Mode::UpperCased, false).MayHoldOccurrence(aeUtf8));
  EXPECT_TRUE(MakeScanner(u"\u00E4", Mode::UpperCased, true).MayHoldOccurrence(aeUtf8));
  // Byte values from 0xA0 up map to themselves, so aeUtf8's first byte, read singly, is unit
  // U+00C3.
  EXPECT_TRUE(MakeScanner(u"\u00C3", Mode::CaseMatched, false).MayHoldOccurrence(aeUtf8));
}

TEST(ByteScanner, NotUsableWhereTheBytesCannotDecide) {
  static const Cp1252 cp;
  EXPECT_FALSE(ByteScanner(u"", nullptr, cp.table, true).Usable());
  EXPECT_FALSE(ByteScanner(u"\r\nx", nullptr, cp.table, true).Usable());
  EXPECT_FALSE(ByteScanner(u"abc", nullptr, nullptr, false).Usable());  // multi-byte code page
  // An unusable scanner answers "may" even for bytes that cannot hold the pattern.
  EXPECT_TRUE(ByteScanner(u"abc", nullptr, nullptr, false).MayHoldOccurrence("xyz"));
  EXPECT_TRUE(ByteScanner(u"abc", nullptr, cp.table, false).Usable());
}

// miss differs from hit only in its last byte, so a near miss sits right before each occurrence.
// With pieces of 1 to 14 bytes, some occurrence or candidate is cut at every position, and a
// carried tail has to rejoin it.
TEST(ByteScanner, CandidatesCutAtEveryPieceBoundary) {
  // An occurrence (or a near miss) at every offset, read in pieces of every
  // size: the answer never depends on where a piece ends.
  const Text such = u"\u00E4\U00010400\u20ACk";
  const std::string hit = "\xC3\x84\xF0\x90\x90\x80\xE2\x82\xAC" "K";
  const std::string miss = "\xC3\x84\xF0\x90\x90\x80\xE2\x82\xAC" "L";
  const ByteScanner scanner = MakeScanner(such, Mode::UpperCased);
  for (size_t at = 0; at < 12; ++at) {
    for (size_t piece = 1; piece <= 14; ++piece) {
      SCOPED_TRACE("offset " + std::to_string(at) + ", pieces of " + std::to_string(piece));
      const std::string with = std::string(at, 'a') + miss + hit + "b";
      const std::string without = std::string(at, 'a') + miss + miss;
      PieceSource a(with, piece), b(without, piece);
      EXPECT_TRUE(scanner.MayHoldOccurrence(a));
      EXPECT_FALSE(scanner.MayHoldOccurrence(b));
    }
  }
}

TEST(ByteScanner, LargeFilesAreReadInPiecesAndJoinedAtTheirSeams) {
  const ByteScanner scanner = MakeScanner(u"haus", Mode::UpperCased);
  // Around the scanner's own piece size of 128 KiB and at the end.
  for (size_t at : {size_t(128 << 10) - 3, size_t(128 << 10) - 1, size_t(128 << 10), size_t(300000)}) {
    SCOPED_TRACE(at);
    // Every byte could begin the pattern, yet "HHHH" never matches "HAUS", so the whole file is
    // read and the answer is no.
    std::string bytes(300004, 'h');
    EXPECT_FALSE(scanner.MayHoldOccurrence(bytes));
    // With 128 << 10 = 131072, the offset 131069 leaves three bytes before the seam and one after,
    // 131071 leaves one before, 131072 begins a new piece, and 300000 fills the last four bytes.
    bytes.replace(at, 4, "hAuS");
    EXPECT_TRUE(scanner.MayHoldOccurrence(bytes));
  }
}

}  // namespace
}  // namespace tw
