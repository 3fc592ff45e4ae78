#include "rtl/encoding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/system.h"
#include "rtl/errors.h"

namespace tw {

namespace {

constexpr size_t kChunk = 1 << 20;

enum class Kind { Utf8Strict, Utf16LE, Utf16BE, Utf8Probe, SingleByte };

// Counts the units of the joined form (pass one).
struct Counter {
  size_t n = 0;
  void Put(char16_t) { ++n; }
  void PutBreak() { n += 2; }
  void PutAscii(const unsigned char*, size_t len) { n += len; }
};

// Stores the units of the joined form into a buffer of the measured size.
struct Writer {
  char16_t* p;
  char16_t* end;
  void Put(char16_t c) {
    if (p == end) throw EReadError(u"Die Datei wurde beim Lesen verändert");
    *p++ = c;
  }
  void PutBreak() {
    Put(u'\r');
    Put(u'\n');
  }
  void PutAscii(const unsigned char* bytes, size_t len) {
    if (size_t(end - p) < len) throw EReadError(u"Die Datei wurde beim Lesen verändert");
    for (size_t i = 0; i < len; ++i) p[i] = bytes[i];
    p += len;
  }
};

// Length of the prefix of [p, p+n) made of bytes 0x0E..0x7F: plain ASCII
// that holds no line break and decodes to itself.
inline size_t PlainAsciiRun(const unsigned char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    // High bit set, or a byte below 0x0E.
    if (((x | ((x - kOnes * 0x0E) & ~x)) & kHigh) != 0) break;
    i += 8;
  }
  while (i < n && p[i] >= 0x0E && p[i] < 0x80) ++i;
  return i;
}

// Folds CR LF, lone CR and lone LF into CR LF and ends a non-empty text with
// one: the joined form, produced as the units arrive.
template <class Out>
class LineFolder {
 public:
  explicit LineFolder(Out& out) : out_(out) {}
  void Unit(char16_t c) {
    if (c > u'\r' || (c != u'\r' && c != u'\n')) {
      if (pendingCR_) {
        out_.PutBreak();
        pendingCR_ = false;
      }
      out_.Put(c);
      lastWasBreak_ = false;
      any_ = true;
      return;
    }
    any_ = true;
    lastWasBreak_ = true;
    if (c == u'\n') {
      out_.PutBreak();  // a pending CR and this LF are one break
      pendingCR_ = false;
    } else {
      if (pendingCR_) out_.PutBreak();
      pendingCR_ = true;
    }
  }
  // A run of plain ASCII bytes (see PlainAsciiRun), each one unit.
  void AsciiRun(const unsigned char* p, size_t n) {
    if (n == 0) return;
    if (pendingCR_) {
      out_.PutBreak();
      pendingCR_ = false;
    }
    out_.PutAscii(p, n);
    lastWasBreak_ = false;
    any_ = true;
  }
  void Finish() {
    if (pendingCR_) out_.PutBreak();
    pendingCR_ = false;
    if (any_ && !lastWasBreak_) out_.PutBreak();
  }
  bool EndedWithBreak() const { return lastWasBreak_; }

 private:
  Out& out_;
  bool pendingCR_ = false;
  bool lastWasBreak_ = false;
  bool any_ = false;
};

// Length of a valid UTF-8 sequence starting with lead byte b, from its first
// two bytes' constraints; 0 when b cannot start one.
inline size_t Utf8Length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 0;
}

inline bool Utf8SecondOk(unsigned char lead, unsigned char second) {
  if ((second & 0xC0) != 0x80) return false;
  if (lead == 0xE0) return second >= 0xA0;
  if (lead == 0xED) return second < 0xA0;  // no surrogates
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second < 0x90;
  return true;
}

// Decodes the UTF-8 in [p, p+n) into units. Returns the number of bytes used
// (a sequence cut at the end is left for the next piece unless `last`), or
// stops with `invalid` set.
template <class Out>
size_t DecodeUtf8(const unsigned char* p, size_t n, bool last, LineFolder<Out>& fold, bool& invalid) {
  size_t i = 0;
  while (i < n) {
    size_t run = PlainAsciiRun(p + i, n - i);
    fold.AsciiRun(p + i, run);
    i += run;
    if (i == n) break;
    unsigned char b = p[i];
    if (b < 0x80) {
      fold.Unit(b);
      ++i;
      continue;
    }
    size_t len = Utf8Length(b);
    if (len == 0) {
      invalid = true;
      return i;
    }
    if (i + len > n) {
      // Check what is there, then wait for the rest.
      if (i + 1 < n && !Utf8SecondOk(b, p[i + 1])) invalid = true;
      for (size_t k = i + 2; k < n && !invalid; ++k)
        if ((p[k] & 0xC0) != 0x80) invalid = true;
      if (last) invalid = true;
      return i;
    }
    if (!Utf8SecondOk(b, p[i + 1])) {
      invalid = true;
      return i;
    }
    char32_t cp;
    if (len == 2) {
      cp = char32_t((b & 0x1F) << 6 | (p[i + 1] & 0x3F));
    } else if (len == 3) {
      if ((p[i + 2] & 0xC0) != 0x80) {
        invalid = true;
        return i;
      }
      cp = char32_t((b & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F));
    } else {
      if ((p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80) {
        invalid = true;
        return i;
      }
      cp = char32_t((b & 0x07) << 18 | (p[i + 1] & 0x3F) << 12 | (p[i + 2] & 0x3F) << 6 |
                    (p[i + 3] & 0x3F));
    }
    if (cp < 0x10000) {
      fold.Unit(char16_t(cp));
    } else {
      cp -= 0x10000;
      fold.Unit(char16_t(0xD800 + (cp >> 10)));
      fold.Unit(char16_t(0xDC00 + (cp & 0x3FF)));
    }
    i += len;
  }
  return i;
}

template <class Out>
size_t DecodeUtf16(const unsigned char* p, size_t n, bool bigEndian, LineFolder<Out>& fold) {
  size_t pairs = n / 2;
  for (size_t i = 0; i < pairs; ++i) {
    unsigned char a = p[2 * i], b = p[2 * i + 1];
    fold.Unit(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
  }
  return pairs * 2;
}

template <class Out>
size_t DecodeSingleByte(const unsigned char* p, size_t n, const char16_t* table, bool asciiIdentity,
                        LineFolder<Out>& fold) {
  size_t i = 0;
  while (i < n) {
    if (asciiIdentity) {
      size_t run = PlainAsciiRun(p + i, n - i);
      fold.AsciiRun(p + i, run);
      i += run;
      if (i == n) break;
    }
    fold.Unit(table[p[i]]);
    ++i;
  }
  return n;
}

bool AsciiIsIdentity(const char16_t* table) {
  for (int b = 0; b < 0x80; ++b)
    if (table[b] != char16_t(b)) return false;
  return true;
}

// One reading of the source with the decoder of `kind`. Returns false when a
// UTF-8 probe met an invalid sequence (the caller falls back).
template <class Out>
bool RunPass(ByteSource& source, size_t skip, Kind kind, const char16_t* table, Out& out,
             bool& endedWithBreak) {
  source.Rewind();
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk + 8]);
  // The mark is not part of the text.
  for (size_t left = skip; left > 0;) {
    size_t got = source.Read(reinterpret_cast<char*>(buf.get()), left);
    if (got == 0) break;
    left -= got;
  }
  size_t carry = 0;
  const bool asciiIdentity = table && AsciiIsIdentity(table);
  LineFolder<Out> fold(out);
  for (;;) {
    size_t got = source.Read(reinterpret_cast<char*>(buf.get()) + carry, kChunk);
    size_t n = carry + got;
    bool last = got == 0;
    size_t used = 0;
    bool invalid = false;
    switch (kind) {
      case Kind::Utf8Strict:
      case Kind::Utf8Probe:
        used = DecodeUtf8(buf.get(), n, last, fold, invalid);
        break;
      case Kind::Utf16LE:
      case Kind::Utf16BE:
        used = DecodeUtf16(buf.get(), n, kind == Kind::Utf16BE, fold);
        if (last && used != n) throw EEncodingError(u"Ungültige UTF-16-Daten (ungerade Länge)");
        break;
      case Kind::SingleByte:
        used = DecodeSingleByte(buf.get(), n, table, asciiIdentity, fold);
        break;
    }
    if (invalid) {
      if (kind == Kind::Utf8Strict) throw EEncodingError(u"Ungültige UTF-8-Daten");
      return false;
    }
    carry = n - used;
    std::memmove(buf.get(), buf.get() + used, carry);
    if (last) break;
  }
  fold.Finish();
  endedWithBreak = fold.EndedWithBreak();
  return true;
}

// Decodes with `kind` in two passes: measure, then fill a text of exactly
// that size. False when a UTF-8 probe failed.
bool DecodeTwoPass(ByteSource& source, size_t skip, Kind kind, const char16_t* table, DecodedText& d) {
  Counter counter;
  bool ended = false;
  if (!RunPass(source, skip, kind, table, counter, ended)) return false;
  Text text;
  text.resize(counter.n);
  Writer writer{text.data(), text.data() + text.size()};
  if (!RunPass(source, skip, kind, table, writer, ended) || writer.p != writer.end)
    throw EReadError(u"Die Datei wurde beim Lesen verändert");
  d.joined = std::move(text);
  d.endedWithBreak = ended;
  return true;
}

// A multi-byte ANSI code page: the platform converts the whole file at once.
void DecodeAnsiWhole(ByteSource& source, DecodedText& d) {
  source.Rewind();
  std::string bytes;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  while (size_t got = source.Read(buf.get(), kChunk)) bytes.append(buf.get(), got);
  platform::DecodeWithoutMark(bytes, d.joined);
  d.endedWithBreak = !d.joined.empty() && (d.joined.back() == u'\n' || d.joined.back() == u'\r');
  NormalizeLineBreaks(d.joined);
}

}  // namespace

void NormalizeLineBreaks(Text& text) {
  if (text.empty()) return;
  Counter counter;
  {
    LineFolder<Counter> fold(counter);
    for (char16_t c : text) fold.Unit(c);
    fold.Finish();
  }
  if (counter.n == text.size()) return;  // already in joined form
  Text out(counter.n, u'\0');
  Writer writer{out.data(), out.data() + out.size()};
  LineFolder<Writer> fold(writer);
  for (char16_t c : text) fold.Unit(c);
  fold.Finish();
  text.swap(out);
}

bool OnlyCrLfBreaks(TextView text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      if (i + 1 >= text.size() || text[i + 1] != u'\n') return false;
      ++i;
    } else if (text[i] == u'\n') {
      return false;
    }
  }
  return true;
}

DecodedText DecodeFrom(ByteSource& source) {
  DecodedText d;
  try {
    unsigned char head[3] = {0, 0, 0};
    source.Rewind();
    size_t have = 0;
    while (have < 3) {
      size_t got = source.Read(reinterpret_cast<char*>(head) + have, 3 - have);
      if (got == 0) break;
      have += got;
    }
    const MarkFound mark = MarkAtStart(std::string_view(reinterpret_cast<const char*>(head), have));
    if (mark.length > 0) {
      d.encoding = mark.encoding;
      d.hadMark = true;
      const Kind kind = mark.encoding == Encoding::Utf8Bom   ? Kind::Utf8Strict
                        : mark.encoding == Encoding::Utf16LE ? Kind::Utf16LE
                                                             : Kind::Utf16BE;
      DecodeTwoPass(source, mark.length, kind, nullptr, d);
    } else {
      d.encoding = Encoding::Ansi;
      if (platform::NoMarkTriesUtf8() && DecodeTwoPass(source, 0, Kind::Utf8Probe, nullptr, d)) {
        d.encoding = Encoding::Utf8;
      } else {
        char16_t table[256];
        if (platform::AnsiSingleByteTable(table))
          DecodeTwoPass(source, 0, Kind::SingleByte, table, d);
        else
          DecodeAnsiWhole(source, d);
      }
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(u"Zu wenig Arbeitsspeicher");
  }
  return d;
}

DecodedText DecodeFile(std::string_view bytes) {
  MemorySource source(bytes);
  return DecodeFrom(source);
}

size_t MemorySource::Read(char* buffer, size_t size) {
  const size_t n = std::min(size, bytes_.size() - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

MarkFound MarkAtStart(std::string_view head) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return {Encoding::Utf8Bom, 3};
  if (head.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return {Encoding::Utf16LE, 2};
  if (head.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) return {Encoding::Utf16BE, 2};
  return {};
}

std::string_view MarkOf(Encoding e) {
  switch (e) {
    case Encoding::Utf8Bom: return "\xEF\xBB\xBF";
    case Encoding::Utf16LE: return "\xFF\xFE";
    case Encoding::Utf16BE: return "\xFE\xFF";
    case Encoding::Ansi: return platform::AnsiIsUtf8() ? "\xEF\xBB\xBF" : "";
    case Encoding::Utf8: return "";
  }
  return "";
}

void EncodeText(TextView text, Encoding e, std::string& out, Unmappable unmappable) {
  switch (e) {
    case Encoding::Ansi:
      if (unmappable == Unmappable::Replace)
        platform::EncodeAnsi(text, out);
      else if (!platform::EncodeAnsiExact(text, out))
        throw EEncodingError(u"Ein Zeichen ist in der Codepage der Datei nicht darstellbar");
      return;
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
      AppendUtf8Display(text, out);
      return;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
      size_t base = out.size();
      out.resize(base + 2 * text.size());
      char* p = out.data() + base;
      bool be = e == Encoding::Utf16BE;
      for (char16_t c : text) {
        char hi = char(c >> 8), lo = char(c & 0xFF);
        *p++ = be ? hi : lo;
        *p++ = be ? lo : hi;
      }
      return;
    }
  }
}

}  // namespace tw
