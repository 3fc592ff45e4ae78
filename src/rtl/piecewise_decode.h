// The piecewise decoders behind reading a text file: each takes the bytes of
// one piece, hands the units to a LineFolder (which writes the joined form to
// its output) and says how many bytes it used, so that what a piece leaves
// (a cut UTF-8 sequence, an odd UTF-16 byte) is handed in again with the next.
// One set of rules for loading a list and for the piecewise replacer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// SSE2 is part of every x86-64 processor; other targets take the plain loops.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

// Length of the prefix of [p, p+n) made of bytes 0x0E..0x7F: plain ASCII
// that holds no line break and decodes to itself.
inline size_t PlainAsciiRun(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // As signed bytes, plain ASCII is exactly what is greater than 0x0D.
  const __m128i below = _mm_set1_epi8(0x0D);
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned plain = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(x, below)));
    if (plain != 0xFFFF) return i + size_t(__builtin_ctz(~plain));
    i += 16;
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  while (i + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    // High bit set, or a byte below 0x0E.
    if (((x | ((x - kOnes * 0x0E) & ~x)) & kHigh) != 0) break;
    i += 8;
  }
#endif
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
inline size_t DecodeUtf8(const unsigned char* p, size_t n, bool last, LineFolder<Out>& fold, bool& invalid) {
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
inline size_t DecodeUtf16(const unsigned char* p, size_t n, bool bigEndian, LineFolder<Out>& fold) {
  size_t pairs = n / 2;
  for (size_t i = 0; i < pairs; ++i) {
    unsigned char a = p[2 * i], b = p[2 * i + 1];
    fold.Unit(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
  }
  return pairs * 2;
}

template <class Out>
inline size_t DecodeSingleByte(const unsigned char* p, size_t n, const char16_t* table, bool asciiIdentity,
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

inline bool AsciiIsIdentity(const char16_t* table) {
  for (int b = 0; b < 0x80; ++b)
    if (table[b] != char16_t(b)) return false;
  return true;
}

// Checks the UTF-8 in [p, p+n) by the decoder's rules without decoding it.
// Returns the number of bytes checked (a sequence cut at the end is left for
// the next piece unless `last`), or stops with `invalid` set.
inline size_t CheckUtf8(const unsigned char* p, size_t n, bool last, bool& invalid) {
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    while (i + 16 <= n) {
      const unsigned high =
          unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
      if (high != 0) {
        i += size_t(__builtin_ctz(high));
        break;
      }
      i += 16;
    }
#endif
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) break;
    const unsigned char b = p[i];
    const size_t len = Utf8Length(b);
    if (len == 0) {
      invalid = true;
      return i;
    }
    // The second byte carries the lead's extra constraints, the others are
    // plain continuation bytes.
    const size_t have = n - i < len ? n - i : len;
    if ((have > 1 && !Utf8SecondOk(b, p[i + 1]))) invalid = true;
    for (size_t k = 2; k < have && !invalid; ++k)
      if ((p[i + k] & 0xC0) != 0x80) invalid = true;
    if (invalid) return i;
    if (have < len) {
      if (last) invalid = true;
      return i;
    }
    i += len;
  }
  return i;
}

}  // namespace tw
