#include "Textwechsler/byte_replace.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "rtl/errors.h"
#include "rtl/piecewise_decode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

namespace {

constexpr size_t kSlice = size_t(1) << 16;

// The end of the run from `start` of bytes that folding leaves as they are:
// the first lone LF, CR not followed by LF in [start, n), or n. An LF at
// `start` counts as lone.
size_t RegularRun(const unsigned char* p, size_t start, size_t n) {
  size_t i = start;
  if (i < n && p[i] == '\n') return i;
#if defined(__SSE2__)
  // Sixteen bytes at a time while every CR is followed by an LF and every LF
  // follows a CR.
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, cr)) != _mm_movemask_epi8(_mm_cmpeq_epi8(y, lf))) break;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') {
      if (i > start && p[i - 1] == '\r') continue;
      return i;
    }
    if (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n')) return i;
  }
  return n;
}

const unsigned char kBreak[2] = {'\r', '\n'};

// Writes to the sink in slices, always keeping the last byte back.
class HeldBack {
 public:
  HeldBack(platform::ByteSink& sink, std::string_view head) : sink_(sink) {
    buffer_.reserve(2 * kSlice);
    buffer_.append(head);
  }
  void Put(const unsigned char* p, size_t n) {
    buffer_.append(reinterpret_cast<const char*>(p), n);
    if (buffer_.size() < kSlice) return;
    sink_.Write(buffer_.data(), buffer_.size() - 1);
    buffer_.erase(0, buffer_.size() - 1);
  }
  void PutBreak() { Put(kBreak, 2); }
  void Finish() {}
  std::string& Held() { return buffer_; }

 private:
  platform::ByteSink& sink_;
  std::string buffer_;
};

// The line folding of the decoders, on bytes of an encoding in which CR and
// LF are single bytes that never occur inside another character: CR LF, lone
// CR and lone LF become CR LF, and a non-empty text ends with one.
template <class Out>
class ByteFolder {
 public:
  explicit ByteFolder(Out& out) : out_(out) {}

  void Put(const unsigned char* p, size_t n) {
    if (n == 0) return;
    size_t i = 0;
    if (pendingCR_) {
      pendingCR_ = false;
      out_.PutBreak();
      if (p[0] == '\n') i = 1;  // the CR before and this LF are one break
    }
    while (i < n) {
      const size_t j = RegularRun(p, i, n);
      if (j > i) {
        out_.Put(p + i, j - i);
        any_ = true;
        lastWasBreak_ = p[j - 1] == '\n';
      }
      if (j == n) return;
      any_ = true;
      lastWasBreak_ = true;
      if (p[j] == '\r' && j + 1 == n) {
        pendingCR_ = true;  // an LF may follow in the next bytes
        return;
      }
      out_.PutBreak();  // a lone CR or LF
      i = j + 1;
    }
  }
  void PutBreak() { Put(kBreak, 2); }

  // Text that holds no break and is not written here (it is replaced).
  void NonBreak() {
    if (pendingCR_) out_.PutBreak();
    pendingCR_ = false;
    lastWasBreak_ = false;
    any_ = true;
  }

  void Finish() {
    if (pendingCR_) out_.PutBreak();
    pendingCR_ = false;
    if (any_ && !lastWasBreak_) out_.PutBreak();
    any_ = false;
    out_.Finish();
  }

 private:
  Out& out_;
  bool pendingCR_ = false;
  bool lastWasBreak_ = false;
  bool any_ = false;
};

bool Encodable(TextView text, Encoding e, std::string& out) {
  try {
    EncodeText(text, e, out);
    return true;
  } catch (const EEncodingError&) {
    return false;
  }
}

// No text unit that is a line break can be part of a match.
bool BreakFree(TextView pattern, const char16_t* map) {
  const char16_t cr = map ? map[u'\r'] : u'\r', lf = map ? map[u'\n'] : u'\n';
  return !pattern.empty() && std::none_of(pattern.begin(), pattern.end(), [&](char16_t c) { return c == cr || c == lf; });
}

}  // namespace

ByteReplacer::ByteReplacer(TextView pattern, const char16_t* map, std::string replacement, bool joinedAlready)
    : pattern_(pattern), map_(map), replacement_(std::move(replacement)), joinedAlready_(joinedAlready) {}

std::unique_ptr<ByteReplacer> ByteReplacer::ForUtf8(TextView pattern, const char16_t* map, TextView replacement,
                                                    bool joinedAlready) {
  if (!BreakFree(pattern, map)) return nullptr;
  std::string encoded;
  if (!Encodable(replacement, Encoding::Utf8, encoded)) return nullptr;
  std::unique_ptr<ByteReplacer> r(new ByteReplacer(pattern, map, std::move(encoded), joinedAlready));
  r->utf8_ = true;
  // A match must begin and end where a character does in the bytes: it may
  // not begin at the second unit of a surrogate pair nor end after the first.
  for (uint32_t u = 0xD800; u <= 0xDFFF; ++u) {
    const char16_t m = r->Mapped(char16_t(u));
    if (u >= 0xDC00 && m == pattern.front()) return nullptr;
    if (u < 0xDC00 && m == pattern.back()) return nullptr;
  }
  const auto mapsTo = [&r](char16_t unit) { return [&r, unit](char16_t u) { return r->Mapped(u) == unit; }; };
  const std::bitset<256> starts = Utf8Beginnings(mapsTo(pattern[0]));
  // After a one-byte character the next begins at the next byte.
  if (pattern.size() >= 2 && (starts >> 0x80).none()) {
    const std::bitset<256> seconds = Utf8Beginnings(mapsTo(pattern[1]));
    r->search_ = CandidateSearch(starts, &seconds);
  } else {
    r->search_ = CandidateSearch(starts, nullptr);
  }
  return r;
}

std::unique_ptr<ByteReplacer> ByteReplacer::ForSingleByte(TextView pattern, const char16_t* map,
                                                          TextView replacement, bool joinedAlready,
                                                          const char16_t* table) {
  if (!table || !AsciiIsIdentity(table) || !BreakFree(pattern, map)) return nullptr;
  // Every byte must come back as itself, and only CR and LF may be breaks.
  for (unsigned b = 0x80; b < 256; ++b) {
    std::string back;
    if (table[b] == u'\r' || table[b] == u'\n') return nullptr;
    if (!Encodable(TextView(&table[b], 1), Encoding::Ansi, back) || back.size() != 1 ||
        static_cast<unsigned char>(back[0]) != b)
      return nullptr;
  }
  std::string encoded;
  if (!Encodable(replacement, Encoding::Ansi, encoded)) return nullptr;
  std::unique_ptr<ByteReplacer> r(new ByteReplacer(pattern, map, std::move(encoded), joinedAlready));
  std::bitset<256> starts, seconds;
  for (unsigned b = 0; b < 256; ++b) {
    r->mapped_[b] = r->Mapped(table[b]);
    starts[b] = r->mapped_[b] == pattern[0];
    seconds[b] = pattern.size() >= 2 && r->mapped_[b] == pattern[1];
  }
  r->search_ = CandidateSearch(starts, pattern.size() >= 2 ? &seconds : nullptr);
  return r;
}

ByteReplacer::Verdict ByteReplacer::ConfirmUtf8(const unsigned char* p, size_t avail, bool last,
                                                size_t& length) const {
  const size_t n = pattern_.size();
  size_t k = 0, i = 0;
  while (k < n) {
    if (i == avail) return last ? Verdict::No : Verdict::NeedMore;
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (Mapped(b) != pattern_[k]) return Verdict::No;
      ++k;
      ++i;
      continue;
    }
    const size_t len = Utf8Length(b);
    if (len == 0) return Verdict::No;
    if (i + len > avail) return last ? Verdict::No : Verdict::NeedMore;
    static constexpr unsigned char kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t cp = b & kLeadMask[len];
    for (size_t j = 1; j < len; ++j) cp = cp << 6 | (p[i + j] & 0x3F);
    if (cp < 0x10000) {
      if (Mapped(char16_t(cp)) != pattern_[k]) return Verdict::No;
      ++k;
    } else {
      cp -= 0x10000;
      if (Mapped(char16_t(0xD800 + (cp >> 10))) != pattern_[k]) return Verdict::No;
      if (++k == n) return Verdict::No;  // ends inside the character
      if (Mapped(char16_t(0xDC00 + (cp & 0x3FF))) != pattern_[k]) return Verdict::No;
      ++k;
    }
    i += len;
  }
  length = i;
  return Verdict::Yes;
}

ByteReplacer::Verdict ByteReplacer::Confirm(const unsigned char* p, size_t avail, bool last,
                                            size_t& length) const {
  if (utf8_) return ConfirmUtf8(p, avail, last, length);
  const size_t n = pattern_.size();
  for (size_t k = 0; k < n; ++k) {
    if (k == avail) return last ? Verdict::No : Verdict::NeedMore;
    if (mapped_[p[k]] != pattern_[k]) return Verdict::No;
  }
  length = n;
  return Verdict::Yes;
}

size_t ByteReplacer::Find(const unsigned char* p, size_t n, bool last, size_t& length, size_t& keep) const {
  keep = n;
  for (size_t i = search_.Next(p, 0, n); i < n; i = search_.Next(p, i + 1, n)) {
    const Verdict v = Confirm(p + i, n - i, last, length);
    if (v == Verdict::Yes) return i;
    if (v == Verdict::NeedMore) {
      keep = i;
      return n;
    }
  }
  return n;
}

template <class Out>
void ByteReplacer::Pass(ByteSource& source, size_t pieceBytes, Out& out) const {
  // A candidate cut off at the end of a piece is carried into the next one.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[pieceBytes + MaxKeep()]);
  unsigned char* const p = buffer.get();
  ByteFolder<Out> text(out);
  const auto* replacement = reinterpret_cast<const unsigned char*>(replacement_.data());
  size_t carry = 0;
  for (;;) {
    const size_t got = source.Read(reinterpret_cast<char*>(p) + carry, pieceBytes);
    const size_t n = carry + got;
    const bool last = got == 0;
    size_t done = 0, keep = n;
    for (;;) {
      size_t length = 0, cut = 0;
      const size_t at = Find(p + done, n - done, last, length, cut);
      if (at == n - done) {
        keep = done + cut;
        break;
      }
      text.Put(p + done, at);
      text.NonBreak();
      out.Put(replacement, replacement_.size());
      done += at + length;
    }
    text.Put(p + done, keep - done);
    if (last) break;
    carry = n - keep;
    std::memmove(p, p + keep, carry);
  }
  text.Finish();
}

void ByteReplacer::Run(ByteSource& source, size_t pieceBytes, std::string_view head, platform::ByteSink& sink,
                       std::string& held) const {
  HeldBack out(sink, head);
  pieceBytes = std::max<size_t>(pieceBytes, 1);
  if (joinedAlready_) {
    Pass(source, pieceBytes, out);
  } else {
    // The replacement's own lone breaks are folded with the text around them.
    ByteFolder<HeldBack> refold(out);
    Pass(source, pieceBytes, refold);
  }
  held.swap(out.Held());
}

}  // namespace tw
