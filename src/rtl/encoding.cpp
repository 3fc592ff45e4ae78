#include "rtl/encoding.h"

#include "platform/system.h"
#include "rtl/errors.h"

namespace tw {

namespace {

// Strict UTF-8: any invalid sequence fails the whole decode.
bool DecodeUtf8Strict(std::string_view bytes, Text& out) {
  out = FromUtf8Escaped(bytes);
  for (char16_t c : out)
    if (c >= 0xDC80 && c <= 0xDCFF) {
      // A lone surrogate here can only stand for an invalid byte: valid UTF-8
      // never encodes surrogates.
      return false;
    }
  return true;
}

Text DecodeUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) throw EEncodingError(u"Ungültige UTF-16-Daten (ungerade Länge)");
  Text out(bytes.size() / 2, u'\0');
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char a = p[2 * i], b = p[2 * i + 1];
    out[i] = bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
  }
  return out;
}

}  // namespace

void NormalizeLineBreaks(Text& text) {
  if (text.empty()) return;
  // Fast path: only CR LF pairs, already ending with one.
  size_t extra = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c == u'\r') {
      if (i + 1 < n && text[i + 1] == u'\n')
        ++i;
      else
        ++extra;
    } else if (c == u'\n') {
      ++extra;
    }
  }
  bool endsWithBreak = text.back() == u'\n' || text.back() == u'\r';
  if (extra == 0) {
    if (!endsWithBreak) text.append(u"\r\n");
    return;
  }
  Text out;
  out.reserve(n + extra + 2);
  for (size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c == u'\r') {
      out.append(u"\r\n");
      if (i + 1 < n && text[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      out.append(u"\r\n");
    } else {
      out.push_back(c);
    }
  }
  if (!endsWithBreak) out.append(u"\r\n");
  text.swap(out);
}

DecodedText DecodeFile(std::string_view bytes) {
  DecodedText d;
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) {
    d.encoding = Encoding::Utf8Bom;
    d.hadMark = true;
    if (!DecodeUtf8Strict(bytes.substr(3), d.joined))
      throw EEncodingError(u"Ungültige UTF-8-Daten");
  } else if (starts("\xFF\xFE")) {
    d.encoding = Encoding::Utf16LE;
    d.hadMark = true;
    d.joined = DecodeUtf16(bytes.substr(2), false);
  } else if (starts("\xFE\xFF")) {
    d.encoding = Encoding::Utf16BE;
    d.hadMark = true;
    d.joined = DecodeUtf16(bytes.substr(2), true);
  } else {
    bool ansi = platform::DecodeWithoutMark(bytes, d.joined);
    d.encoding = ansi ? Encoding::Ansi : Encoding::Utf8;
  }
  d.endedWithBreak = !d.joined.empty() && (d.joined.back() == u'\n' || d.joined.back() == u'\r');
  NormalizeLineBreaks(d.joined);
  return d;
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

void EncodeText(TextView text, Encoding e, std::string& out) {
  switch (e) {
    case Encoding::Ansi:
      platform::EncodeAnsi(text, out);
      return;
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
      out.append(ToUtf8Display(text));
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
