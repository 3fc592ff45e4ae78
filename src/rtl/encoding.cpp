/*
 * Decodes file bytes into the joined form, choosing the reading by the byte-order mark. After a
 * UTF-8 mark it reads strict UTF-8, after a UTF-16 mark UTF-16; without a mark it tries an
 * optional UTF-8 probe, then a single-byte table, then the platform's whole-file conversion. Each
 * reading except the last goes through RunPass twice: first with Counter to measure, then with
 * Writer into a text of exactly that size, so the bytes are never held whole. A difference between
 * the two readings throws EReadError. Encoding goes the other way and writes no mark; MarkOf
 * supplies it.
 */
#include "rtl/encoding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/system.h"
#include "rtl/errors.h"
#include "rtl/piecewise_decode.h"

namespace tw {

namespace {

constexpr size_t kChunk = 1 << 20;

enum class Kind { Utf8Strict, Utf16LE, Utf16BE, Utf8Probe, SingleByte };

// Counts the units of the joined form (pass one).
struct Counter {
  size_t n = 0;
  void Put(char16_t) { ++n; }
  // A break always becomes CR LF, two units.
  void PutBreak() { n += 2; }
  void PutAscii(const unsigned char*, size_t len) { n += len; }
};

// Stores the units of the joined form into a buffer of the measured size.
struct Writer {
  char16_t* p;
  char16_t* end;
  void Put(char16_t c) {
    // More units than the first pass counted means the bytes changed between the readings.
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

// One reading of the source with the decoder of `kind`. Returns false when a
// UTF-8 probe met an invalid sequence (the caller falls back).
template <class Out>
bool RunPass(ByteSource& source, size_t skip, Kind kind, const char16_t* table, Out& out,
             bool& endedWithBreak) {
  source.Rewind();
  // The next read lands after the carried bytes, so each decoder call must leave at most 8 bytes
  // undecoded.
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk + 8]);
  // The mark is not part of the text.
  for (size_t left = skip; left > 0;) {
    // Read may return fewer bytes than asked, so it loops; a source shorter than its mark just
    // stops early.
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
    // A read of 0 tells the decoder no bytes follow, so a sequence cut at the end cannot wait for
    // more.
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
        // With FF FE followed by a single byte, n is 1 and used is 0 at the end, so this throws.
        if (last && used != n) throw EEncodingError(u"Ungültige UTF-16-Daten (ungerade Länge)");
        break;
      case Kind::SingleByte:
        used = DecodeSingleByte(buf.get(), n, table, asciiIdentity, fold);
        break;
    }
    if (invalid) {
      if (kind == Kind::Utf8Strict) throw EEncodingError(u"Ungültige UTF-8-Daten");
      // A failed probe stops before Finish, and the caller drops whatever reached out.
      return false;
    }
    // A sequence cut by the chunk end moves to the front: with C3 as the last byte, used is n-1,
    // carry is 1, and the next read appends after it.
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
  // If the second reading yields fewer units than counted, or its probe fails, the bytes changed
  // between the readings.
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
  // This is taken before folding, because folding always ends a non-empty text with CR LF.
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
  // For example, "a\nb" counts 6 against a size of 3 and is rebuilt, while "a\r\nb\r\n" counts 6
  // against 6 and is kept as it is.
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
      // A CR at the end or before anything but LF is a lone break; a CR LF pair is skipped whole.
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
    // Zeroed, so a file shorter than 3 bytes leaves have below 3 and matches no longer mark.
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
      // The result is ignored: strict kinds throw instead of returning false.
      DecodeTwoPass(source, mark.length, kind, nullptr, d);
    } else {
      d.encoding = Encoding::Ansi;
      // A failed probe has read the whole source; the fallback rewinds and reads it again.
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
    // Buffers and text resizes in either pass can run out of memory.
    throw EOutOfMemory(u"Zu wenig Arbeitsspeicher");
  }
  return d;
}

DecodedText DecodeFile(std::string_view bytes) {
  MemorySource source(bytes);
  return DecodeFrom(source);
}

size_t MemorySource::Read(char* buffer, size_t size) {
  // pos_ never passes the size, so the subtraction cannot wrap.
  const size_t n = std::min(size, bytes_.size() - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

MarkFound MarkAtStart(std::string_view head) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  // The three-byte UTF-8 mark is checked first, and only complete marks count, so EF BB alone is
  // no mark.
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
    // An ANSI code page that is UTF-8 gets the UTF-8 mark.
    case Encoding::Ansi: return platform::AnsiIsUtf8() ? "\xEF\xBB\xBF" : "";
    case Encoding::Utf8: return "";
  }
  // Reached only for a value outside the enum.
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
      // Two bytes per unit, surrogates included, so lone surrogates round trip: U+20AC gives AC 20
      // in LE and 20 AC in BE.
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
