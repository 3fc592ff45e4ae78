#include "Textwechsler/byte_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "rtl/piecewise_decode.h"

namespace tw {

namespace {

// Longer prefixes add little certainty but cost time at every candidate.
constexpr size_t kMaxPrefix = 16;
constexpr size_t kPiece = 128 << 10;

}  // namespace

ByteScanner::ByteScanner(TextView pattern, const char16_t* map, const char16_t* singleByte, bool tryUtf8)
    : tryUtf8_(tryUtf8), map_(map) {
  if (pattern.empty() || !singleByte) return;
  // Line breaks are folded and one is added at the end, so the bytes say
  // nothing certain about them: the prefix stops before the first unit that
  // a break can match.
  const char16_t cr = map ? map[u'\r'] : u'\r', lf = map ? map[u'\n'] : u'\n';
  size_t k = 0;
  while (k < pattern.size() && k < kMaxPrefix && pattern[k] != cr && pattern[k] != lf) ++k;
  if (k == 0) return;
  prefix_ = Text(pattern.substr(0, k));

  asciiSame_ = true;
  for (unsigned b = 0; b < 0x80; ++b) asciiSame_ = asciiSame_ && singleByte[b] == b;
  singleByteAccepts_.resize(k);
  for (size_t i = 0; i < k; ++i)
    for (unsigned b = 0; b < 256; ++b) singleByteAccepts_[i][b] = Matches(i, singleByte[b]);
  const std::bitset<256> starts = Beginnings(0);
  // When every unit that may begin an occurrence is one ASCII byte in each
  // encoding, the next character begins at the next byte: candidates are
  // then searched for as byte pairs.
  if (k >= 2 && (starts >> 0x80).none()) {
    const std::bitset<256> seconds = Beginnings(1);
    search_ = CandidateSearch(starts, &seconds);
  } else {
    search_ = CandidateSearch(starts, nullptr);
  }
  usable_ = true;
}

bool ByteScanner::Matches(size_t i, char16_t unit) const {
  return (map_ ? map_[unit] : unit) == prefix_[i];
}

std::bitset<256> ByteScanner::Beginnings(size_t i) const {
  if (!tryUtf8_) return singleByteAccepts_[i];
  return singleByteAccepts_[i] | Utf8Beginnings([&](char16_t u) { return Matches(i, u); });
}

ByteScanner::Verdict ByteScanner::ConfirmSingleByte(const unsigned char* p, size_t avail, bool last,
                                                    size_t& seen) const {
  for (seen = 0; seen < prefix_.size(); ++seen) {
    if (seen == avail) return last ? Verdict::No : Verdict::NeedMore;
    if (!singleByteAccepts_[seen][p[seen]]) {
      ++seen;
      return Verdict::No;
    }
  }
  return Verdict::Yes;
}

// Decodes characters from p as the strict decoder would. An invalid sequence
// means the file is not UTF-8 at all, so only the single-byte reading counts.
// In a valid file p starts a character (a lead byte is never a continuation
// byte); an occurrence may start at its first unit, or at the second one of a
// surrogate pair.
ByteScanner::Verdict ByteScanner::ConfirmUtf8(const unsigned char* p, size_t avail, bool last) const {
  const size_t k = prefix_.size();
  char16_t units[kMaxPrefix + 2];
  size_t have = 0, i = 0;
  bool atFirst = true, atSecond = false;
  for (;;) {
    if ((atFirst && have >= k) || (atSecond && have >= k + 1)) return Verdict::Yes;
    if (!atFirst && !atSecond) return Verdict::No;
    if (i == avail) return last ? Verdict::No : Verdict::NeedMore;
    const unsigned char b = p[i];
    const size_t len = Utf8Length(b);
    if (len == 0) return Verdict::No;
    if (i + len > avail) return last ? Verdict::No : Verdict::NeedMore;
    char32_t cp = b;
    if (len > 1) {
      if (!Utf8SecondOk(b, p[i + 1])) return Verdict::No;
      for (size_t j = 2; j < len; ++j)
        if ((p[i + j] & 0xC0) != 0x80) return Verdict::No;
      static constexpr unsigned char kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
      cp = b & kLeadMask[len];
      for (size_t j = 1; j < len; ++j) cp = cp << 6 | (p[i + j] & 0x3F);
    }
    const size_t before = have;
    if (cp < 0x10000) {
      units[have++] = char16_t(cp);
    } else {
      cp -= 0x10000;
      units[have++] = char16_t(0xD800 + (cp >> 10));
      units[have++] = char16_t(0xDC00 + (cp & 0x3FF));
      if (before == 0) atSecond = true;
    }
    i += len;
    for (size_t t = before; t < have; ++t) {
      if (atFirst && t < k && !Matches(t, units[t])) atFirst = false;
      if (atSecond && t >= 1 && t - 1 < k && !Matches(t - 1, units[t])) atSecond = false;
    }
  }
}

ByteScanner::Verdict ByteScanner::Confirm(const unsigned char* p, size_t avail, bool last) const {
  size_t seen = 0;
  const Verdict single = ConfirmSingleByte(p, avail, last, seen);
  if (single == Verdict::Yes || !tryUtf8_) return single;
  // ASCII bytes are the same characters in UTF-8: a mismatch among them
  // holds for both readings.
  if (single == Verdict::No && asciiSame_ && std::all_of(p, p + seen, [](unsigned char b) { return b < 0x80; }))
    return Verdict::No;
  const Verdict utf8 = ConfirmUtf8(p, avail, last);
  if (utf8 == Verdict::Yes) return utf8;
  return single == Verdict::NeedMore || utf8 == Verdict::NeedMore ? Verdict::NeedMore : Verdict::No;
}

bool ByteScanner::MayHoldOccurrence(ByteSource& source) const {
  if (!usable_) return true;
  // A candidate cut off at the end of a piece is carried into the next one.
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kPiece + MaxCarry()]);
  size_t carry = 0;
  bool headSeen = false;
  for (;;) {
    const size_t got = source.Read(reinterpret_cast<char*>(buf.get()) + carry, kPiece);
    const size_t n = carry + got;
    const bool last = got == 0;
    const unsigned char* p = buf.get();
    carry = 0;
    if (!headSeen) {
      if (n < 3 && !last) {
        carry = n;
        continue;
      }
      // Files with a mark are decoded as before (strict UTF-8 may refuse them).
      if (MarkAtStart(std::string_view(reinterpret_cast<const char*>(p), n)).length > 0) return true;
      headSeen = true;
    }
    for (size_t i = search_.Next(p, 0, n); i < n; i = search_.Next(p, i + 1, n)) {
      const Verdict v = Confirm(p + i, n - i, last);
      if (v == Verdict::Yes) return true;
      if (v == Verdict::NeedMore) {
        carry = n - i;
        std::memmove(buf.get(), p + i, carry);
        break;
      }
    }
    if (last) return false;
  }
}

bool ByteScanner::MayHoldOccurrence(std::string_view bytes) const {
  MemorySource source(bytes);
  return MayHoldOccurrence(source);
}

}  // namespace tw
