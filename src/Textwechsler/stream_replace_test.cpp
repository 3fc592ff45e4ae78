/*
 * Checks StreamReplacer against the whole-text path. Reference decodes the bytes, replaces in the
 * global working list through ErsetzeInListe and encodes the result with its mark; MakeReplacer
 * builds Settings from the same search text, replacement and case flag. The first test runs every
 * case at six piece sizes and three patterns of read sizes and compares all four fields of the
 * Outcome. The other tests change the bytes between Examine and Produce, and read the encoding,
 * mark and byte count from the plan.
 */
#include "Textwechsler/stream_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Textwechsler/Textwechsler.h"
#include "platform/files.h"
#include "platform/system.h"
#include "rtl/errors.h"
#include "testing/replacer_run.h"

using namespace std::string_literals;

namespace tw {
namespace {

using testing::Outcome;
using testing::PieceSource;
using testing::StringSink;

// What the whole-text way gives: decode, replace in the list, save.
Outcome Reference(const std::string& bytes, const Text& such, const Text& ersetz, bool grossKlein) {
  // A DecodeFile failure sets only readFails, so found stays false and bytes stays empty, which is
  // what the replacer must report for the same input.
  Outcome o;
  DecodedText d;
  try {
    d = DecodeFile(bytes);
  } catch (const EEncodingError&) {
    o.readFails = true;
    return o;
  }
  // The reference works through the global search state; GrossKlein is set back to false and the
  // list reset before returning.
  Suchtext = such;
  Ersetztext = ersetz;
  GrossKlein = grossKlein;
  Arbeitsliste = std::make_unique<TStringList>();
  Arbeitsliste->SetJoinedText(std::move(d.joined));
  o.found = ErsetzeInListe();
  if (o.found) {
    // The output begins with the encoding's mark and EncodeText appends to it, the same order in
    // which Produce writes mark, then text.
    o.bytes = MarkOf(d.encoding);
    try {
      EncodeText(Arbeitsliste->JoinedText(), d.encoding, o.bytes);
    } catch (const EEncodingError&) {
      // A character the encoding cannot hold clears the bytes, so the comparison expects
      // writeFails with empty output.
      o.writeFails = true;
      o.bytes.clear();
    }
  }
  Arbeitsliste.reset();
  GrossKlein = false;
  return o;
}

// Builds the replacer the way the search text is prepared elsewhere; the engine copies the
// 256-entry table in its constructor, so the local array may end with this function.
std::unique_ptr<StreamReplacer> MakeReplacer(const Text& such, const Text& ersetz, bool grossKlein, size_t piece) {
  char16_t table[256];
  const bool singleByte = platform::AnsiSingleByteTable(table);
  StreamReplacer::Settings s;
  // Settings expects the pattern already mapped, so when case is ignored it is upper-cased here
  // and UpperTable is passed as the map; with GrossKlein both stay exact.
  s.pattern = grossKlein ? such : AnsiUpperCase(such);
  s.map = grossKlein ? nullptr : UpperTable();
  s.replacement = ersetz;
  // When the platform reports no single-byte table, a null table sends files without a mark down
  // the whole-text decoding of a multi-byte code page.
  s.singleByte = singleByte ? table : nullptr;
  s.tryUtf8 = platform::NoMarkTriesUtf8();
  s.pieceBytes = piece;
  return std::make_unique<StreamReplacer>(std::move(s));
}

std::string Utf8(TextView t) {
  std::string out;
  EncodeText(t, Encoding::Utf8, out);
  return out;
}
// Prepends the UTF-16 byte order mark for the chosen byte order, so Examine finds a mark and picks
// the encoding from it.
std::string Utf16(TextView t, bool bigEndian) {
  std::string out(bigEndian ? "\xFE\xFF" : "\xFF\xFE");
  EncodeText(t, bigEndian ? Encoding::Utf16BE : Encoding::Utf16LE, out);
  return out;
}

// One case: the raw file bytes, the search text, the replacement and whether case is matched.
struct Case {
  const char* name;
  std::string bytes;
  Text such, ersetz;
  bool grossKlein;
};

// Every case at many piece sizes and ways of cutting the reads, against the
// whole-text way; the cases name what they are about, the reference says
// what must come out.
TEST(StreamReplacerTest, GivesWhatTheWholeTextWayGivesAtEveryPieceSize) {
  const Text clef = u"\U0001D11E";  // a surrogate pair
  const Case cases[] = {
      {"every line break form", "a\r\nb\rc\nd\n\re\r", u"b", u"B", false},
      {"CR LF pair cut at every seam", "x\r\nx\r\nx\r\n\r\r\n\n", u"x\r\nx", u"-", false},
      {"pattern across a lone LF break", "alpha\nbeta\n", u"alpha\r\nbeta", u"x", false},
      {"pattern with final CR LF, file without", "foo\nx", u"x\r\n", u"y", false},
      {"replacement with lone CR and LF", "a b a", u"b", u"1\r2\n3\r\n4", false},
      {"pattern a lone LF", "a\r\nb\r\n", u"\n", u"", false},
      {"pattern begins with LF", "a\r\nb\nb", u"\nB", u"X", false},
      {"pattern ends with CR", "a\rb\r\nc", u"A\r", u"Z", false},
      {"whole text one occurrence, empty replacement", "haus\r\n", u"haus\r\n", u"", false},
      {"occurrence at the very end", "ab haus", u"haus", u"Heim", false},
      {"overlapping candidates", "aaaaaaa", u"aa", u"b", false},
      {"equal texts still change", "x haus", u"haus", u"haus", false},
      {"case ignored", "Haus HAUS haus", u"haus", u"Heim", false},
      {"case matched", "Haus HAUS haus", u"haus", u"Heim", true},
      {"long s upper-cases to S", Utf8(u"Sonne sonne"), u"\u017Fonne", u"x", false},
      {"sharp s is not SS", Utf8(u"Stra\u00DFe STRASSE"), u"stra\u00DFe", u"Weg", false},
      {"NUL is a character", "a\0haus\0b"s, u"HAUS", Text(u"-\0-", 3), false},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + Utf8(u"gr\u00FC\u00DFe \u20AC " + clef + u"\u00E4\n"), u"\u00C4", u"ae",
       false},
      {"UTF-8 pattern with a pair", "\xEF\xBB\xBF" + Utf8(u"a" + clef + u"b" + clef), clef + u"B", u"!", false},
      {"UTF-8 without mark", Utf8(u"\u00E4rger \u00C4RGER\r\n"), u"\u00E4rger", u"Zorn", false},
      {"UTF-16 LE", Utf16(u"eins\rzwei " + clef + u" drei\n", false), clef, u"x\r\n", false},
      {"UTF-16 BE", Utf16(u"eins\rzwei " + clef + u" drei\n", true), u"zwei", u"2", false},
      {"UTF-16 pair in the pattern", Utf16(u"a" + clef + clef + u"a", false), clef + clef, u"", false},
      {"lone surrogate in UTF-16", Utf16(Text(u"a") + char16_t(0xD800) + u"b", false), u"b", u"c", false},
      {"invalid UTF-8 with mark", "\xEF\xBB\xBF" "abc\xC3(", u"abc", u"x", false},
      {"invalid UTF-8 late in the file", "haus haus " + std::string(40, 'y') + "\xE9", u"haus", u"Heim", false},
      {"cut UTF-8 sequence at the end", "haus \xE2\x82", u"haus", u"x", false},
      {"odd UTF-16", "\xFF\xFE" "a\0b\0c"s, u"b", u"x", false},
      {"odd UTF-16 after the occurrence", "\xFF\xFE" "b\0" + std::string(33, 'x'), u"b", u"x", false},
      {"character the code page cannot hold", "caf\xE9 haus", u"haus", u"\u03A9", false},
      {"empty file", "", u"x", u"y", false},
      {"only a mark", "\xEF\xBB\xBF", u"\r\n", u"y", false},
      {"empty pattern", "abc", u"", u"y", false},
      {"no occurrence", "abc\ndef", u"xyz", u"y", false},
      // Replaced in the raw bytes: line breaks folded around the matches.
      {"LF-only lines around occurrences", "haus\nhaus\n\nx haus", u"haus", u"Heim", false},
      {"lone CR before an occurrence, LF after", "a\rhaus\nb\r", u"haus", u"H", false},
      {"replacement beginning with LF after a CR", "a\rhaus", u"haus", u"\nx", false},
      {"replacement ending with CR before an LF", "haus\nb", u"haus", u"x\r", false},
      {"long CR LF text, one occurrence far in", std::string(100, '.') + "\r\n" + std::string(70, 'y') + "\r\nhaus\r\n",
       u"HAUS", u"-", false},
      {"single-byte letters upper-cased", "\xE4rger \xC4RGER \xE4", u"\u00E4rger", u"Zorn", false},
      {"pattern ending in half a pair", Utf8(u"a" + clef + u"b"), Text(u"a") + clef[0], u"x", false},
  };
  // Patterns of read sizes for PieceSource: one large read, single bytes, and an uneven 3, 1, 7
  // mix, so the reads cut the text at different places than the pieces do.
  const std::vector<std::vector<size_t>> cuts = {{1 << 20}, {1}, {3, 1, 7}};
  for (const Case& c : cases) {
    // The reference does not depend on piece size or read cuts, so it is computed once per case.
    const Outcome want = Reference(c.bytes, c.such, c.ersetz, c.grossKlein);
    // A piece of 1 byte cuts every UTF-8 sequence, UTF-16 unit and CR LF pair; 1 << 18 is larger
    // than any case, so the whole file is one piece.
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), size_t(1) << 18}) {
      // One replacer per piece size serves all three cut patterns, so a replacer used for several
      // readings in a row is covered.
      const auto replacer = MakeReplacer(c.such, c.ersetz, c.grossKlein, piece);
      for (const auto& cut : cuts) {
        PieceSource source(c.bytes, cut);
        const Outcome got = testing::RunReplacer(*replacer, source);
        // The trace names case, piece size and first read size, so a failing assertion shows which
        // combination broke.
        SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece << ", reads from " << cut.front());
        // ASSERT stops at the first mismatch; readFails is compared first because the other fields
        // mean nothing when reading fails.
        ASSERT_EQ(got.readFails, want.readFails);
        ASSERT_EQ(got.found, want.found);
        ASSERT_EQ(got.writeFails, want.writeFails);
        ASSERT_EQ(got.bytes, want.bytes);
      }
    }
  }
}

// A file whose bytes differ at the second reading is never written whole.
TEST(StreamReplacerTest, RefusesAFileThatChangedBetweenTheReadings) {
  // Two occurrences make the plan find something; 300 further bytes make the file longer than the
  // 1- and 16-byte pieces, so Produce reads many pieces before the end.
  const std::string before = "eins haus\r\nzwei haus\r\n" + std::string(300, 'z') + "\r\n";
  // The last change keeps the length and the sum of the bytes, so only a checksum that depends on
  // byte order can tell it from the original.
  const struct {
    const char* name;
    std::string after;
  } changes[] = {
      {"last byte", before.substr(0, before.size() - 1) + "X"},
      {"first byte", "E" + before.substr(1)},
      {"grown", before + "mehr"},
      {"shrunk", before.substr(0, before.size() - 3)},
      {"swapped bytes, same sum of bytes", "ein shaus" + before.substr(9)},
  };
  // The full length of the correct output; the sink must end shorter, so a changed file is never
  // written whole.
  const size_t full = Reference(before, u"haus", u"Heim", false).bytes.size();
  for (size_t piece : {size_t(1), size_t(16), size_t(1) << 18}) {
    const auto replacer = MakeReplacer(u"haus", u"Heim", false, piece);
    for (const auto& change : changes) {
      SCOPED_TRACE(::testing::Message() << change.name << ", pieces of " << piece);
      // Reads of 5 bytes, in both readings.
      PieceSource source(before, {5});
      const StreamReplacer::Plan plan = replacer->Examine(source);
      ASSERT_TRUE(plan.found);
      // The bytes are swapped after Examine, so only the second reading, in Produce, sees the
      // change.
      source.Bytes() = change.after;
      StringSink sink;
      // Growth past plan.bytes stops the reading at once; the other changes are caught when count
      // and checksum are compared after the last piece.
      EXPECT_THROW(replacer->Produce(source, plan, sink), EReadError);
      EXPECT_LT(sink.bytes.size(), full);
    }
  }
}

TEST(StreamReplacerTest, PlanNamesTheEncodingAndTheBytesRead) {
  const auto replacer = MakeReplacer(u"b", u"x", false, 4);
  // Files without a mark: a lone byte E9 at the end is not valid UTF-8, so Ansi is expected; C3 A9
  // is valid UTF-8 and is read as such only where the platform tries UTF-8.
  const struct {
    std::string bytes;
    Encoding encoding;
    bool hadMark;
  } cases[] = {
      {"\xEF\xBB\xBF" "abc", Encoding::Utf8Bom, true},
      {"\xFF\xFE" "b\0"s, Encoding::Utf16LE, true},
      {"\xFE\xFF\0b"s, Encoding::Utf16BE, true},
      {"ab\xE9", Encoding::Ansi, false},
      {"ab\xC3\xA9", platform::NoMarkTriesUtf8() ? Encoding::Utf8 : Encoding::Ansi, false},
  };
  for (const auto& c : cases) {
    PieceSource source(c.bytes, {2});
    const StreamReplacer::Plan plan = replacer->Examine(source);
    EXPECT_EQ(plan.encoding, c.encoding);
    EXPECT_EQ(plan.hadMark, c.hadMark);
    // The count includes the mark, because every byte goes through the counting source from the
    // rewind on, and the rest is still read after an occurrence is found.
    EXPECT_EQ(plan.bytes, c.bytes.size());
  }
}

}  // namespace
}  // namespace tw
