// Shared pieces of the fuzz targets: reading texts out of the fuzz input, the
// plain line model, and reporting a disagreement.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtl/text.h"

namespace fuzz {

using tw::Text;
using tw::TextView;

// Reads the fuzz input from the front. Texts are written so that seed files
// stay readable: a byte below 0x80 is that character, 0x80..0xFD picks one of
// the units below (where case mapping, line breaks and surrogates hide bugs),
// 0xFE takes the next two bytes as one raw unit (little-endian), and 0xFF
// ends the text.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool Empty() const { return p_ == end_; }
  uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
  std::string_view Rest() {
    std::string_view r(reinterpret_cast<const char*>(p_), size_t(end_ - p_));
    p_ = end_;
    return r;
  }

  Text ReadText() {
    static constexpr char16_t kUnits[] = {
        u'\r', u'\n', u'\0', u'\t', u' ', u'|', u'/', u'-',
        0x00E4, 0x00C4, 0x00F6, 0x00DC, 0x00DF, 0x1E9E,  // ä Ä ö Ü ß ẞ
        0x0131, 0x0130, 0x0069, 0x0049, 0x017F, 0x212A,  // ı İ i I ſ Kelvin
        0x00B5, 0x039C, 0x00FF, 0x0178, 0x01C4, 0x01C5,  // µ Μ ÿ Ÿ Ǆ ǅ
        0x01C6, 0x03C2, 0x03A3, 0x03C3, 0xFB00, 0x0587,  // ǆ ς Σ σ ﬀ և
        0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xDC80, 0xDCFF,  // surrogates
        0xFFFD, 0xFEFF, 0xFFFF, 0x0080, 0x0085, 0x2028,
        0x20AC, 0x0081, 0x009D, 0x00A0, 0x007F, 0x0001,
        0x001F, 0x0020, 0x0021, 0x00FD, 0x0100, 0x0101,
    };
    Text t;
    while (p_ != end_) {
      uint8_t b = *p_++;
      if (b == 0xFF) break;
      if (b < 0x80) {
        t.push_back(char16_t(b));
      } else if (b < 0xFE) {
        t.push_back(kUnits[(b - 0x80) % (sizeof kUnits / sizeof kUnits[0])]);
      } else {
        uint8_t lo = Byte(), hi = Byte();
        t.push_back(char16_t(hi << 8 | lo));
      }
    }
    return t;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The lines of a text: a line ends at CR LF, a lone CR or a lone LF; a break
// at the very end adds no empty line. Joined: every line followed by CR LF.
inline Text JoinedLines(TextView text) {
  Text out;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != u'\r' && text[e] != u'\n') ++e;
    out.append(text.substr(i, e - i));
    out.append(u"\r\n");
    if (e < text.size() && text[e] == u'\r' && e + 1 < text.size() && text[e + 1] == u'\n')
      i = e + 2;
    else
      i = e + 1;
  }
  return out;
}

// The replacement rules on a joined text, plainly: upper-cased copies when
// case is ignored, the leftmost occurrence by a naive loop, the part before
// it and the replacement copied, the search going on behind it. Returns the
// new text (lines not yet set again); `count` the occurrences replaced.
inline Text ReplaceModel(const Text& joined, const Text& such, const Text& ersetz, bool grossKlein, int& count) {
  const Text copy = grossKlein ? joined : tw::AnsiUpperCase(joined);
  const Text pattern = grossKlein ? such : tw::AnsiUpperCase(such);
  const auto sameAt = [&](size_t at) {
    if (at + pattern.size() > copy.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i)
      if (copy[at + i] != pattern[i]) return false;
    return true;
  };
  Text neu;
  count = 0;
  size_t rest = 0;
  while (rest < joined.size()) {
    size_t p = rest;
    // An empty pattern is never found.
    while (p < copy.size() && (pattern.empty() || !sameAt(p))) ++p;
    if (p == copy.size()) {
      neu.append(joined, rest);
      break;
    }
    neu.append(joined, rest, p - rest);
    neu.append(ersetz);
    rest = p + such.size();
    ++count;
  }
  return neu;
}

inline void Print(const char* label, TextView t) {
  std::fprintf(stderr, "%s (%zu units):", label, t.size());
  for (char16_t c : t) {
    if (c >= 0x20 && c < 0x7F && c != u'\\')
      std::fprintf(stderr, "%c", char(c));
    else
      std::fprintf(stderr, "\\u%04X", unsigned(c));
  }
  std::fprintf(stderr, "\n");
}

inline void PrintBytes(const char* label, std::string_view b) {
  std::fprintf(stderr, "%s (%zu bytes):", label, b.size());
  for (unsigned char c : b) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
}

// A disagreement is a finding: abort so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "MISMATCH: %s\n", what);
  std::abort();
}

}  // namespace fuzz
