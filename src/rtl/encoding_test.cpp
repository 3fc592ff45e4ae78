#include "rtl/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/system.h"
#include "rtl/errors.h"
#include "testing/test_support.h"

using namespace std::string_literals;

namespace tw {
namespace {

using tw::testing::kPosixBuild;

std::string Show(std::string_view bytes) { return ::testing::PrintToString(std::string(bytes)); }

TEST(DecodeFile, MarksChooseTheEncodingAndAreNotPartOfTheText) {
  const struct {
    std::string bytes;
    Encoding encoding;
    Text joined;
    bool endedWithBreak;
  } cases[] = {
      {"\xEF\xBB\xBF", Encoding::Utf8Bom, u"", false},
      {"\xFF\xFE", Encoding::Utf16LE, u"", false},
      {"\xFE\xFF", Encoding::Utf16BE, u"", false},
      {"\xEF\xBB\xBF" "abc", Encoding::Utf8Bom, u"abc\r\n", false},
      {"\xEF\xBB\xBF" "a\r\n\xC3\xA4\r\n", Encoding::Utf8Bom, u"a\r\n\u00E4\r\n", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", Encoding::Utf8Bom, u"\uFEFF\r\n", false},  // only one mark
      {"\xFF\xFE" "a\0\r\0\n\0b\0"s, Encoding::Utf16LE, u"a\r\nb\r\n", false},
      {"\xFE\xFF" "\0a\0\r\0\n\0b"s, Encoding::Utf16BE, u"a\r\nb\r\n", false},
      {"\xFF\xFE" "\x3D\xD8\x80\xDC"s, Encoding::Utf16LE, u"\U0001F480\r\n", false},
      {"\xFE\xFF" "\xD8\x3D\xDC\x80"s, Encoding::Utf16BE, u"\U0001F480\r\n", false},
      {"\xFF\xFE" "\x00\xD8" "a\0"s, Encoding::Utf16LE, u"\xD800" u"a\r\n", false},  // lone high
      {"\xFE\xFF" "\xDC\x00\0\n"s, Encoding::Utf16BE, u"\xDC00\r\n", true},      // lone low
      {"\xFF\xFE" "\0\0"s, Encoding::Utf16LE, u"\0\r\n"s, false},
      // "FF FE" wins over a UTF-8 reading; "FE FF" only at the very start.
      {"\xFF\xFE\xFF\xFE"s, Encoding::Utf16LE, u"\uFEFF\r\n", false},
  };
  for (const auto& c : cases) {
    const DecodedText d = DecodeFile(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << Show(c.bytes);
    EXPECT_TRUE(d.hadMark) << Show(c.bytes);
    EXPECT_EQ(d.joined, c.joined) << Show(c.bytes);
    EXPECT_EQ(d.endedWithBreak, c.endedWithBreak) << Show(c.bytes);
  }
}

TEST(DecodeFile, Utf8AfterAMarkIsStrict) {
  const std::string invalid[] = {
      "\xC3",                  // truncated two-byte sequence at the end
      "\xC3(",                 // truncated, followed by ASCII
      "\xE2\x82",              // truncated three-byte sequence
      "\xF0\x9F\x92",          // truncated four-byte sequence
      "\x80",                  // lone continuation byte
      "\xC0\xAF",              // overlong "/"
      "\xC1\xBF",              // overlong
      "\xE0\x80\xAF",          // overlong
      "\xF0\x80\x80\xAF",      // overlong
      "\xED\xA0\x80",          // high surrogate
      "\xED\xBF\xBF",          // low surrogate
      "\xF4\x90\x80\x80",      // above U+10FFFF
      "\xF5\x80\x80\x80",
      "\xFE",
      "\xFF",
      "abc\r\ndef\xE4\r\n",    // one Windows-1252 byte among valid text
  };
  for (const std::string& body : invalid)
    EXPECT_THROW(DecodeFile("\xEF\xBB\xBF" + body), EEncodingError) << Show(body);
}

TEST(DecodeFile, Utf8AfterAMarkAcceptsEveryValidScalarValue) {
  const struct {
    std::string bytes;
    Text text;
  } cases[] = {
      {"\x7F", u"\u007F"},
      {"\xC2\x80", u"\u0080"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEE\x80\x80", u"\uE000"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      // Pairs whose low surrogate lies in DC80..DCFF, the range that carries
      // escaped bytes elsewhere.
      {"\xF0\x90\x82\x80", u"\U00010080"},
      {"\xF0\x9F\x92\x80", u"\U0001F480"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"a\0b"s, u"a\0b"s},
  };
  for (const auto& c : cases) {
    Text decoded;
    ASSERT_NO_THROW(decoded = DecodeFile("\xEF\xBB\xBF" + c.bytes).joined) << Show(c.bytes);
    EXPECT_EQ(decoded, c.text + u"\r\n") << Show(c.bytes);
  }
}

TEST(DecodeFile, Utf16OfOddLengthIsRefused) {
  EXPECT_THROW(DecodeFile("\xFF\xFE" "a"), EEncodingError);
  EXPECT_THROW(DecodeFile("\xFE\xFF" "\0a\0"s), EEncodingError);
}

// Hands the bytes out in pieces of varying small sizes, so that marks,
// UTF-8 sequences, UTF-16 units and CR LF pairs are cut at every place.
class PieceSource : public ByteSource {
 public:
  PieceSource(std::string bytes, std::vector<size_t> pieces)
      : bytes_(std::move(bytes)), pieces_(std::move(pieces)) {}
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min({size, pieces_[next_++ % pieces_.size()], bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Rewind() override {
    pos_ = 0;
    next_ = 0;
  }

 private:
  std::string bytes_;
  std::vector<size_t> pieces_;
  size_t pos_ = 0, next_ = 0;
};

// The joined form written out plainly.
Text Joined(TextView text) {
  Text out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      out += u"\r\n";
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  if (!text.empty() && text.back() != u'\r' && text.back() != u'\n') out += u"\r\n";
  return out;
}

std::string Utf16Bytes(TextView text, bool bigEndian) {
  std::string out;
  for (char16_t c : text) {
    const char hi = char(c >> 8), lo = char(c & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

TEST(DecodeFrom, PiecesOfAnySizeGiveTheSameText) {
  std::mt19937 rng(1215);
  const Text pool = u"ab\r\n\r\n\u00E4\u20AC\0"s;
  const Text pair = u"\U0001F480";
  for (int round = 0; round < 3000; ++round) {
    Text text;
    const size_t len = rng() % 24;
    for (size_t i = 0; i < len; ++i) {
      if (rng() % 6 == 0)
        text += pair;
      else
        text.push_back(pool[rng() % pool.size()]);
    }
    std::vector<size_t> pieces;
    for (int i = 0; i < 5; ++i) pieces.push_back(1 + rng() % 4);
    const struct {
      std::string bytes;
      Encoding encoding;
    } files[] = {
        {"\xEF\xBB\xBF" + ToUtf8Escaped(text), Encoding::Utf8Bom},
        {"\xFF\xFE" + Utf16Bytes(text, false), Encoding::Utf16LE},
        {"\xFE\xFF" + Utf16Bytes(text, true), Encoding::Utf16BE},
    };
    for (const auto& f : files) {
      PieceSource source(f.bytes, pieces);
      DecodedText d;
      ASSERT_NO_THROW(d = DecodeFrom(source)) << Show(f.bytes);
      EXPECT_EQ(d.encoding, f.encoding);
      ASSERT_EQ(d.joined, Joined(text)) << Show(f.bytes);
      EXPECT_EQ(d.endedWithBreak, !text.empty() && (text.back() == u'\r' || text.back() == u'\n'));
    }
    // Without a mark the platform's reading applies; it must not depend on
    // the pieces either.
    const std::string plain = ToUtf8Escaped(text) + (rng() % 2 ? "\xE4" : "");
    PieceSource source(plain, pieces);
    ASSERT_EQ(DecodeFrom(source).joined, DecodeFile(plain).joined) << Show(plain);
  }
}

TEST(DecodeFrom, InvalidUtf8AfterAMarkFailsInAnyPieces) {
  for (const std::string body : {"ab\xC3", "\xE2\x82(", "x\xED\xA0\x80", "\xF0\x9F\x92"}) {
    for (size_t piece : {1, 2, 3}) {
      PieceSource source("\xEF\xBB\xBF" + body, {piece});
      EXPECT_THROW(DecodeFrom(source), EEncodingError) << Show(body) << " " << piece;
    }
  }
  PieceSource odd("\xFF\xFE" "abc", {1});
  EXPECT_THROW(DecodeFrom(odd), EEncodingError);
}

TEST(NormalizeLineBreaks, EveryBreakBecomesCrLfAndAFinalBreakAddsNoLine) {
  const struct {
    Text in, joined;
  } cases[] = {
      {u"", u""},
      {u"a", u"a\r\n"},
      {u"a\r\nb", u"a\r\nb\r\n"},
      {u"a\rb", u"a\r\nb\r\n"},
      {u"a\nb", u"a\r\nb\r\n"},
      {u"a\n\rb", u"a\r\n\r\nb\r\n"},  // LF CR: two breaks, an empty line between
      {u"a\r\r\nb", u"a\r\n\r\nb\r\n"},
      {u"a\r\n", u"a\r\n"},
      {u"a\n", u"a\r\n"},
      {u"a\r", u"a\r\n"},
      {u"\r\n", u"\r\n"},
      {u"\n", u"\r\n"},
      {u"\r", u"\r\n"},
      {u"\n\n", u"\r\n\r\n"},
      {u"a\r\n\r\n", u"a\r\n\r\n"},
      {u"\0\n\0"s, u"\0\r\n\0\r\n"s},
  };
  for (const auto& c : cases) {
    Text t = c.in;
    NormalizeLineBreaks(t);
    EXPECT_EQ(t, c.joined) << ::testing::PrintToString(c.in);
  }
}

TEST(EncodeText, WritesEachUnicodeEncodingWithoutItsMark) {
  const Text text = u"a\u00E4\u20AC\U0001F480\0"s;
  std::string out = "x";
  EncodeText(text, Encoding::Utf8Bom, out);
  EXPECT_EQ(out, "xa\xC3\xA4\xE2\x82\xAC\xF0\x9F\x92\x80\0"s);
  out.clear();
  EncodeText(text, Encoding::Utf16LE, out);
  EXPECT_EQ(out, "a\0\xE4\0\xAC\x20\x3D\xD8\x80\xDC\0\0"s);
  out.clear();
  EncodeText(text, Encoding::Utf16BE, out);
  EXPECT_EQ(out, "\0a\0\xE4\x20\xAC\xD8\x3D\xDC\x80\0\0"s);
  EXPECT_EQ(MarkOf(Encoding::Utf8Bom), "\xEF\xBB\xBF");
  EXPECT_EQ(MarkOf(Encoding::Utf16LE), "\xFF\xFE");
  EXPECT_EQ(MarkOf(Encoding::Utf16BE), "\xFE\xFF");
  EXPECT_EQ(MarkOf(Encoding::Utf8), "");
}

TEST(EncodeText, LoneSurrogatesRoundTripThroughUtf16) {
  const Text text = u"\xD800x\xDC00\xDFFF\xDBFF"s;
  for (Encoding e : {Encoding::Utf16LE, Encoding::Utf16BE}) {
    std::string bytes(MarkOf(e));
    EncodeText(text, e, bytes);
    EXPECT_EQ(DecodeFile(bytes).joined, text + u"\r\n");
  }
}

// POSIX has no ANSI code page setting: a file without a mark is UTF-8 when
// all of it is valid UTF-8, otherwise Windows-1252 with every byte kept.
class PosixWithoutMark : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kPosixBuild) GTEST_SKIP() << "POSIX rule for files without a mark";
  }
};

TEST_F(PosixWithoutMark, ValidUtf8StaysUtf8) {
  const struct {
    std::string bytes;
    Text joined;
  } cases[] = {
      {"", u""},
      {"abc", u"abc\r\n"},
      {"Stra\xC3\x9F" "e\n", u"Stra\u00DF" u"e\r\n"},
      {"\xF0\x9F\x92\x80", u"\U0001F480\r\n"},
      {"\xF0\x90\x82\x80", u"\U00010080\r\n"},
      {"a\0b"s, u"a\0b\r\n"s},
  };
  for (const auto& c : cases) {
    const DecodedText d = DecodeFile(c.bytes);
    EXPECT_EQ(d.encoding, Encoding::Utf8) << Show(c.bytes);
    EXPECT_FALSE(d.hadMark);
    EXPECT_EQ(d.joined, c.joined) << Show(c.bytes);
    // The platform's own reading of bytes without a mark agrees.
    Text whole;
    EXPECT_FALSE(platform::DecodeWithoutMark(c.bytes, whole)) << Show(c.bytes);
    Text folded = whole;
    NormalizeLineBreaks(folded);
    EXPECT_EQ(folded, c.joined) << Show(c.bytes);
  }
}

// Windows-1252: the POSIX reading of a file that is not UTF-8, and the ANSI
// code page of a Windows system set up for Western Europe (Wine's default).
class Windows1252 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tw::testing::AnsiIsWindows1252()) GTEST_SKIP() << "the ANSI code page is not Windows-1252";
  }
};

TEST_F(Windows1252, BytesThatAreNoUtf8AreDecodedAsWindows1252) {
  const struct {
    std::string bytes;
    Text joined;
  } cases[] = {
      {"\xE4", u"\u00E4\r\n"},
      {"\x80\x81\x8D\x8F\x90\x9D\x9F", u"\u20AC\u0081\u008D\u008F\u0090\u009D\u0178\r\n"},
      // Valid UTF-8 beside one invalid byte: the whole file is Windows-1252.
      {"\xC3\xA4\xE4", u"\u00C3\u00A4\u00E4\r\n"},
      {"\xE4\0\xFF"s, u"\u00E4\0\u00FF\r\n"s},
      {"\xEF\xBB", u"\u00EF\u00BB\r\n"},  // half a mark
  };
  for (const auto& c : cases) {
    const DecodedText d = DecodeFile(c.bytes);
    EXPECT_EQ(d.encoding, Encoding::Ansi) << Show(c.bytes);
    EXPECT_FALSE(d.hadMark);
    EXPECT_EQ(d.joined, c.joined) << Show(c.bytes);
  }
}

TEST_F(Windows1252, All256BytesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  Text decoded;
  ASSERT_TRUE(platform::DecodeWithoutMark(all, decoded));  // the ANSI code page was used
  ASSERT_EQ(decoded.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(decoded[b], char16_t(b)) << b;
    }
  }
  std::string encoded;
  EncodeText(decoded, Encoding::Ansi, encoded);
  EXPECT_EQ(encoded, all);
  EXPECT_EQ(MarkOf(Encoding::Ansi), "");
}

}  // namespace
}  // namespace tw
