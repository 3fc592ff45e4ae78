/*
 * Text helpers over UTF-16 code units: trimming, upper-casing through a lookup table, ASCII-only
 * case-insensitive comparison, placeholder filling and digit grouping, plus conversions between
 * UTF-8 bytes and UTF-16. FromUtf8Escaped turns each byte that starts no valid sequence into the
 * lone surrogate U+DC00 plus that byte. ToUtf8Escaped turns U+DC80..U+DCFF back into the byte, so
 * the pair of calls round-trips any byte string. AppendUtf8Display writes the same UTF-8 but shows
 * every lone surrogate as U+FFFD, with an SSE2 path for runs of ASCII.
 */
#include "rtl/text.h"

#include <string>

// SSE2 is part of every x86-64 processor; other targets take the plain loop.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtl/piecewise_decode.h"

namespace tw {

Text Trim(TextView s) {
  // Works on indices, so an all-blank or empty input ends with b == e and yields an empty text;
  // the second loop stops at b and never crosses the first.
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= 32) ++b;
  while (e > b && s[e - 1] <= 32) --e;
  return Text(s.substr(b, e - b));
}

char16_t UpperUnit(char16_t c) { return UpperTable()[c]; }

Text AnsiUpperCase(TextView s) {
  const char16_t* t = UpperTable();
  Text r(s);
  for (auto& c : r) c = t[c];
  return r;
}

bool CompareTextEqual(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    // Only a..z are folded by subtracting 32; other pairs 32 apart, such as '[' (0x5B) and '{'
    // (0x7B), stay unequal.
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

Text Format(TextView fmt, std::initializer_list<TextView> args) {
  Text r;
  r.reserve(fmt.size() + 64);
  auto it = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == u'%' && i + 1 < fmt.size() && (fmt[i + 1] == u's' || fmt[i + 1] == u'd')) {
      // Arguments are appended verbatim and never scanned again; a placeholder with no argument
      // left adds nothing, and surplus arguments are ignored.
      if (it != args.end()) r.append(*it++);
      ++i;
    } else {
      r.push_back(fmt[i]);
    }
  }
  return r;
}

Text IntToStr(int64_t v) {
  std::string s = std::to_string(v);
  return Text(s.begin(), s.end());
}

Text GroupDigits(int64_t v) {
  // A "." between every group of three digits counted from the right.
  const Text digits = IntToStr(v);
  // Size of the leftmost group, 1..3: for "1234567" it is 6 % 3 + 1 = 1, giving "1", then ".234"
  // and ".567"; digits is never empty, so size() - 1 cannot wrap.
  const size_t firstGroup = (digits.size() - 1) % 3 + 1;
  Text s(digits.substr(0, firstGroup));
  for (size_t i = firstGroup; i < digits.size(); i += 3) {
    s.push_back(u'.');
    s.append(digits, i, 3);
  }
  return s;
}

namespace {

// Length of the valid UTF-8 sequence at p (1..4), or 0 when invalid; the
// rules are those of decoding a file.
size_t ValidUtf8At(const unsigned char* p, size_t n, char32_t& cp) {
  const size_t len = Utf8Length(p[0]);
  if (len == 0 || n < len) return 0;
  if (len == 1) {
    cp = p[0];
    return 1;
  }
  if (!Utf8SecondOk(p[0], p[1])) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  // Payload bits of the lead byte by sequence length; for C3 9F: (0xC3 & 0x1F) << 6 | (0x9F &
  // 0x3F) = 0xDF.
  static constexpr unsigned char kLeadBits[5] = {0, 0, 0x1F, 0x0F, 0x07};
  cp = p[0] & kLeadBits[len];
  for (size_t k = 1; k < len; ++k) cp = cp << 6 | (p[k] & 0x3F);
  return len;
}

void AppendCodePoint(Text& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(char16_t(cp));
  } else {
    // U+1F480 leaves 0xF480, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 +
    // 0x080 = 0xDC80.
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string ToUtf8EscapedImpl(TextView s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    // A valid pair is tested first, so its low half, even one in DC80..DCFF as in the U+1F480
    // pair, is never taken for an escaped byte.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Lone U+DC80..U+DCFF stand for the bytes 0x80..0xFF that FromUtf8Escaped could not decode
      // and go back out raw; other lone surrogates have no byte and become U+FFFD.
      if (c >= 0xDC80 && c <= 0xDCFF)
        out.push_back(char(c - 0xDC00));
      else
        AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace

Text FromUtf8Escaped(std::string_view s) {
  Text out;
  out.reserve(s.size());
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    char32_t cp;
    size_t len = ValidUtf8At(p + i, n - i, cp);
    if (len == 0) {
      // Escapes only the first byte and advances by one, so each following byte gets its own
      // chance to start a valid sequence: E0 80 AF becomes DCE0 DC80 DCAF.
      out.push_back(char16_t(0xDC00 + p[i]));
      ++i;
    } else {
      AppendCodePoint(out, cp);
      i += len;
    }
  }
  return out;
}

std::string ToUtf8Escaped(TextView s) { return ToUtf8EscapedImpl(s); }
std::string ToUtf8Display(TextView s) {
  std::string out;
  AppendUtf8Display(s, out);
  return out;
}

void AppendUtf8Display(TextView s, std::string& out) {
  // At most three bytes a unit; a pair of units makes four.
  const size_t base = out.size();
  out.resize(base + 3 * s.size());
  char* p = out.data() + base;
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
#if defined(__SSE2__)
    // Eight ASCII units at a time: the common case of most files.
    const __m128i nonAscii = _mm_set1_epi16(short(0xFF80));
    while (i + 8 <= n) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      // A lane ANDed with 0xFF80 is zero only for ASCII; the byte mask is 0xFFFF only when all
      // eight lanes are, otherwise the scalar code takes over.
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(x, nonAscii), _mm_setzero_si128())) != 0xFFFF) break;
      // The saturating pack leaves values below 0x80 unchanged; the 8-byte store fits because
      // these eight units have 24 bytes reserved.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(x, x));
      p += 8;
      i += 8;
    }
#endif
    while (i + 4 <= n && ((s[i] | s[i + 1] | s[i + 2] | s[i + 3]) & 0xFF80) == 0) {
      p[0] = char(s[i]);
      p[1] = char(s[i + 1]);
      p[2] = char(s[i + 2]);
      p[3] = char(s[i + 3]);
      p += 4;
      i += 4;
    }
    // The ASCII loops may consume the rest of the input; without this check s[i] would read past
    // the end.
    if (i == n) break;
    char32_t c = s[i];
    if (c < 0x80) {
      *p++ = char(c);
    } else if (c < 0x800) {
      *p++ = char(0xC0 | (c >> 6));
      *p++ = char(0x80 | (c & 0x3F));
    } else if (c < 0xD800 || c > 0xDFFF) {
      *p++ = char(0xE0 | (c >> 12));
      *p++ = char(0x80 | ((c >> 6) & 0x3F));
      *p++ = char(0x80 | (c & 0x3F));
    } else {
      if (c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        // D83D DC80 gives 0x10000 + (0x3D << 10) + 0x80 = 0x1F480; this ++i plus the loop's step
        // moves past both units.
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
        *p++ = char(0xF0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3F));
      } else {
        // A lone surrogate becomes U+FFFD, written EF BF BD; both branches share the last two
        // continuation bytes below.
        c = 0xFFFD;
        *p++ = char(0xE0 | (c >> 12));
      }
      *p++ = char(0x80 | ((c >> 6) & 0x3F));
      *p++ = char(0x80 | (c & 0x3F));
    }
  }
  out.resize(size_t(p - out.data()));
}

Text U(std::string_view utf8) { return FromUtf8Escaped(utf8); }

Text WithoutControls(TextView s) {
  Text r(s);
  for (char16_t& c : r)
    if (c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F)) c = u'?';
  return r;
}

}  // namespace tw
