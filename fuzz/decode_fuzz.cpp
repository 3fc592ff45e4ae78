// Decoding and encoding of text files on arbitrary bytes.
//
// Input: one control byte that shapes the read sizes of a streaming source,
// then the file's bytes.
//
// Checks: DecodeFile agrees with a whole-buffer decoder written here (marks,
// strict UTF-8, UTF-16, POSIX files without a mark as UTF-8 or Windows-1252,
// line breaks folded into the joined form); the decoder fed in small uneven
// reads gives the same; encoding the joined text back
// (with the mark) gives exactly the file's bytes with only their line breaks
// folded, so a file already in joined form comes back byte for byte; and
// decoding that again gives the same text and encoding.
#include <algorithm>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "rtl/encoding.h"
#include "rtl/errors.h"

namespace {

using fuzz::Fail;
using fuzz::Text;
using tw::Encoding;

// Windows-1252 bytes 0x80..0x9F; the five it leaves undefined stand for the
// C1 controls of the same value.
constexpr char16_t kCp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Strict UTF-8 by the textbook: the lead byte gives the length, every further
// byte is 10xxxxxx, no overlong form, no surrogate, nothing above U+10FFFF.
std::optional<Text> StrictUtf8(std::string_view b) {
  Text out;
  size_t i = 0;
  while (i < b.size()) {
    unsigned lead = (unsigned char)b[i];
    size_t len;
    char32_t cp;
    if (lead < 0x80) { len = 1; cp = lead; }
    else if ((lead & 0xE0) == 0xC0) { len = 2; cp = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { len = 3; cp = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { len = 4; cp = lead & 0x07; }
    else return std::nullopt;
    if (i + len > b.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      unsigned c = (unsigned char)b[i + k];
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    if (cp >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

struct Reference {
  bool error = false;  // the file cannot be read as text
  Encoding encoding = Encoding::Ansi;
  size_t markSize = 0;
  Text decoded;  // before the line breaks are folded
};

Reference ReferenceDecode(std::string_view bytes) {
  Reference r;
  auto starts = [&](std::string_view m) { return bytes.substr(0, m.size()) == m; };
  if (starts("\xEF\xBB\xBF")) {
    r.encoding = Encoding::Utf8Bom;
    r.markSize = 3;
    auto t = StrictUtf8(bytes.substr(3));
    if (t) r.decoded = *t;
    r.error = !t;
  } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    bool be = bytes[0] == '\xFE';
    r.encoding = be ? Encoding::Utf16BE : Encoding::Utf16LE;
    r.markSize = 2;
    std::string_view body = bytes.substr(2);
    r.error = body.size() % 2 != 0;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
      unsigned a = (unsigned char)body[i], b = (unsigned char)body[i + 1];
      r.decoded.push_back(char16_t(be ? (a << 8 | b) : (b << 8 | a)));
    }
  } else if (auto t = StrictUtf8(bytes)) {
    r.encoding = Encoding::Utf8;
    r.decoded = *t;
  } else {
    for (unsigned char c : bytes) r.decoded.push_back(c >= 0x80 && c < 0xA0 ? kCp1252[c - 0x80] : char16_t(c));
  }
  return r;
}

// Folds the line breaks of bytes whose CR and LF are never part of a longer
// sequence (single-byte text and UTF-8).
std::string FoldBytes(std::string_view b) {
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\r' || b[i] == '\n') {
      out += "\r\n";
      if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ++i;
    } else {
      out += b[i];
    }
  }
  if (!b.empty() && b.back() != '\r' && b.back() != '\n') out += "\r\n";
  return out;
}

std::string Utf16Bytes(const Text& t, bool be) {
  std::string out;
  for (char16_t c : t) {
    char hi = char(c >> 8), lo = char(c & 0xFF);
    out += be ? hi : lo;
    out += be ? lo : hi;
  }
  return out;
}

// Hands the bytes out in uneven pieces, as a file read may.
class PieceSource : public tw::ByteSource {
 public:
  PieceSource(std::string_view bytes, uint8_t shape) : bytes_(bytes), shape_(shape) {}
  size_t Read(char* buffer, size_t size) override {
    size_t want = 1 + (shape_ * 7 + calls_++ * (shape_ | 1)) % (1 + shape_ % 13);
    size_t n = std::min({size, want, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }
  void Rewind() override { pos_ = 0; }

 private:
  std::string_view bytes_;
  uint8_t shape_;
  size_t pos_ = 0;
  size_t calls_ = 0;
};

struct Outcome {
  bool error = false;
  tw::DecodedText d;
};

template <class F>
Outcome Run(F decode) {
  Outcome o;
  try {
    o.d = decode();
  } catch (const tw::EEncodingError&) {
    o.error = true;
  }
  return o;
}

void Same(const Outcome& a, const Outcome& b, const char* what) {
  if (a.error != b.error) Fail(what);
  if (a.error) return;
  if (a.d.joined != b.d.joined || a.d.encoding != b.d.encoding || a.d.hadMark != b.d.hadMark ||
      a.d.endedWithBreak != b.d.endedWithBreak) {
    fuzz::Print("first ", a.d.joined);
    fuzz::Print("second", b.d.joined);
    Fail(what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t shape = in.Byte();
  const std::string_view bytes = in.Rest();

  const Reference ref = ReferenceDecode(bytes);
  const Outcome whole = Run([&] { return tw::DecodeFile(bytes); });
  if (whole.error != ref.error) {
    fuzz::PrintBytes("file", bytes);
    Fail(ref.error ? "decoding accepted an unreadable file" : "decoding refused a readable file");
  }
  PieceSource pieces(bytes, shape);
  Same(whole, Run([&] { return tw::DecodeFrom(pieces); }), "decoding in pieces differs from whole-buffer decoding");
  if (ref.error) return 0;

  const tw::DecodedText& d = whole.d;
  const Text want = fuzz::JoinedLines(ref.decoded);
  const bool endsWithBreak = !ref.decoded.empty() && (ref.decoded.back() == u'\r' || ref.decoded.back() == u'\n');
  if (d.joined != want || d.encoding != ref.encoding || d.hadMark != (ref.markSize > 0) ||
      d.endedWithBreak != endsWithBreak) {
    fuzz::PrintBytes("file", bytes);
    fuzz::Print("got ", d.joined);
    fuzz::Print("want", want);
    Fail("decoded text or encoding differs from the reference");
  }

  std::string written(tw::MarkOf(d.encoding));
  tw::EncodeText(d.joined, d.encoding, written);
  const std::string_view mark = bytes.substr(0, ref.markSize);
  std::string expected(mark);
  if (d.encoding == Encoding::Utf16LE || d.encoding == Encoding::Utf16BE)
    expected += Utf16Bytes(want, d.encoding == Encoding::Utf16BE);
  else
    expected += FoldBytes(bytes.substr(ref.markSize));
  if (written != expected) {
    fuzz::PrintBytes("file   ", bytes);
    fuzz::PrintBytes("written", written);
    Fail("encoding the text back lost or changed bytes");
  }
  if (ref.markSize == 0 && FoldBytes(bytes) == bytes && written != bytes) Fail("a file in joined form changed");

  const Outcome again = Run([&] { return tw::DecodeFile(written); });
  if (again.error || again.d.joined != d.joined || again.d.encoding != d.encoding || again.d.hadMark != d.hadMark)
    Fail("decoding the written file gives another text or encoding");
  return 0;
}
