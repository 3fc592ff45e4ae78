#include "Textwechsler/stream_replace.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "Textwechsler/byte_replace.h"
#include "Textwechsler/pattern_finder.h"
#include "platform/files.h"
#include "rtl/checksum.h"
#include "rtl/errors.h"
#include "rtl/piecewise_decode.h"

namespace tw {

namespace {

EReadError Changed() { return EReadError(u"Die Datei wurde beim Lesen verändert"); }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Reads past the first bytes (a mark), which are not part of the text.
void SkipBytes(ByteSource& source, size_t bytes) {
  char skipped[16];
  while (bytes > 0) {
    const size_t got = source.Read(skipped, std::min(bytes, sizeof skipped));
    if (got == 0) return;
    bytes -= got;
  }
}

// Counts and checksums every byte read since the last rewind; a reading that
// goes past `limit` bytes is stopped at once.
class CheckedSource : public ByteSource {
 public:
  explicit CheckedSource(ByteSource& inner, uint64_t limit = std::numeric_limits<uint64_t>::max())
      : inner_(inner), limit_(limit) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t got = inner_.Read(buffer, size);
    sum_.Add(buffer, got);
    if (sum_.Bytes() > limit_) throw Changed();
    return got;
  }
  void Rewind() override {
    inner_.Rewind();
    sum_ = Checksum();
  }
  const Checksum& Sum() const { return sum_; }

 private:
  ByteSource& inner_;
  uint64_t limit_;
  Checksum sum_;
};

// The source from its start, piece by piece; what a decoder leaves of a piece
// (a cut sequence, at most 3 bytes) is kept in front of the next.
class Reading {
 public:
  Reading(ByteSource& source, size_t pieceBytes)
      : source_(source), piece_(pieceBytes), buffer_(new unsigned char[pieceBytes + 8]) {
    source_.Rewind();
  }
  // Reads the mark, which is not part of the text.
  void Skip(size_t bytes) { SkipBytes(source_, bytes); }
  // The next piece, after what the last one left; `Last()` once the source
  // has nothing more.
  void Next() {
    const size_t got = source_.Read(reinterpret_cast<char*>(buffer_.get()) + left_, piece_);
    size_ = left_ + got;
    last_ = got == 0;
  }
  const unsigned char* Data() const { return buffer_.get(); }
  size_t Size() const { return size_; }
  bool Last() const { return last_; }
  void Used(size_t used) {
    left_ = size_ - used;
    std::memmove(buffer_.get(), buffer_.get() + used, left_);
  }

 private:
  ByteSource& source_;
  size_t piece_;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t left_ = 0, size_ = 0;
  bool last_ = false;
};

// Units of the joined form, written to a buffer that has room for them.
struct UnitOut {
  char16_t* p = nullptr;
  void Put(char16_t c) { *p++ = c; }
  void PutBreak() {
    p[0] = u'\r';
    p[1] = u'\n';
    p += 2;
  }
  void PutAscii(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = bytes[i];
    p += n;
  }
};

// The new text on its way to the sink: its lines set again (the joined form),
// encoded, and written in slices. The last byte is held back until Release,
// so that a reading found changed at its end never completes the sink.
class Output {
 public:
  // `joinedAlready`: every break in what is appended is CR LF already, so
  // only the final CR LF may be missing.
  Output(Encoding encoding, bool joinedAlready, platform::ByteSink& sink)
      : encoding_(encoding),
        joined_(joinedAlready),
        sink_(sink),
        units_(new char16_t[kCapacity]),
        bytes_(MarkOf(encoding)),
        fold_(foldOut_) {}

  void Append(const char16_t* p, size_t n) {
    if (n == 0) return;
    last_ = p[n - 1];
    any_ = true;
    while (n > 0) {
      const size_t take = std::min(n, kSlice);
      if (count_ + 2 * take + 4 > kCapacity) Encode(false);
      if (joined_) {
        std::memcpy(units_.get() + count_, p, take * sizeof(char16_t));
        count_ += take;
      } else {
        foldOut_.p = units_.get() + count_;
        for (size_t i = 0; i < take; ++i) fold_.Unit(p[i]);
        count_ = size_t(foldOut_.p - units_.get());
      }
      p += take;
      n -= take;
    }
  }

  void Finish() {
    if (count_ + 4 > kCapacity) Encode(false);
    if (joined_) {
      if (any_ && last_ != u'\n') {
        units_[count_++] = u'\r';
        units_[count_++] = u'\n';
      }
    } else {
      foldOut_.p = units_.get() + count_;
      fold_.Finish();
      count_ = size_t(foldOut_.p - units_.get());
    }
    Encode(true);
  }

  void Release() {
    if (!bytes_.empty()) sink_.Write(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  static constexpr size_t kSlice = size_t(1) << 16;
  static constexpr size_t kCapacity = 2 * kSlice + 8;

  Encoding encoding_;
  bool joined_;
  platform::ByteSink& sink_;
  std::unique_ptr<char16_t[]> units_;
  size_t count_ = 0;
  std::string bytes_;
  UnitOut foldOut_;
  LineFolder<UnitOut> fold_;
  char16_t last_ = 0;
  bool any_ = false;

  void Encode(bool final) {
    size_t k = count_;
    // A surrogate pair is never split between two slices.
    if (!final && k > 0 && IsHighSurrogate(units_[k - 1])) --k;
    EncodeText(TextView(units_.get(), k), encoding_, bytes_, Unmappable::Refuse);
    std::memmove(units_.get(), units_.get() + k, (count_ - k) * sizeof(char16_t));
    count_ -= k;
    if (final || bytes_.size() < 2) return;
    sink_.Write(bytes_.data(), bytes_.size() - 1);
    bytes_.erase(0, bytes_.size() - 1);
  }
};

enum class Kind { Utf8, Utf16LE, Utf16BE, SingleByte };

}  // namespace

struct StreamReplacer::Engine {
  PatternFinder finder;
  Text replacement;
  size_t patternLength;
  bool joinedAlready;  // pattern and replacement hold only CR LF breaks
  char16_t table[256] = {};
  bool hasTable = false;
  bool asciiIdentity = false;
  bool tryUtf8;
  size_t pieceBytes;
  // Where the bytes can be replaced as they are (null: decode them).
  std::unique_ptr<ByteReplacer> utf8Bytes, singleBytes;

  explicit Engine(const Settings& s)
      : finder(s.pattern, s.map),
        replacement(s.replacement),
        patternLength(s.pattern.size()),
        // A match never splits a CR LF pair then, so the new text is in
        // joined form already.
        joinedAlready(OnlyCrLfBreaks(s.pattern) && OnlyCrLfBreaks(s.replacement)),
        tryUtf8(s.tryUtf8),
        pieceBytes(std::max<size_t>(s.pieceBytes, 1)) {
    if (s.singleByte) {
      std::copy(s.singleByte, s.singleByte + 256, table);
      hasTable = true;
      asciiIdentity = AsciiIsIdentity(table);
      singleBytes = ByteReplacer::ForSingleByte(s.pattern, s.map, s.replacement, joinedAlready, table);
    }
    utf8Bytes = ByteReplacer::ForUtf8(s.pattern, s.map, s.replacement, joinedAlready);
  }

  // The byte replacer for files of this kind, if there is one.
  const ByteReplacer* BytesFor(Kind kind) const {
    if (kind == Kind::Utf8) return utf8Bytes.get();
    return kind == Kind::SingleByte ? singleBytes.get() : nullptr;
  }

  // ExaminePass on the raw bytes, where the byte replacer can tell matches:
  // UTF-8 is only checked, never decoded.
  bool ExamineBytes(ByteSource& source, size_t skip, const ByteReplacer& bytes, Kind kind, bool strict,
                    bool& found) const {
    source.Rewind();
    SkipBytes(source, skip);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[pieceBytes + bytes.MaxKeep() + 8]);
    unsigned char* const p = buffer.get();
    size_t carry = 0, checked = 0;  // of the bytes carried over, how many are checked UTF-8
    found = false;
    for (;;) {
      const size_t got = source.Read(reinterpret_cast<char*>(p) + carry, pieceBytes);
      const size_t n = carry + got;
      const bool last = got == 0;
      size_t whole = n;  // bytes up to the last whole character
      if (kind == Kind::Utf8) {
        bool invalid = false;
        whole = checked + CheckUtf8(p + checked, n - checked, last, invalid);
        if (invalid) {
          if (strict) throw EEncodingError(u"Ungültige UTF-8-Daten");
          return false;
        }
      }
      size_t keep = whole;
      if (!found) {
        size_t length = 0, cut = 0;
        found = bytes.Find(p, whole, last, length, cut) < whole;
        if (!found) keep = cut;
      }
      if (last) return true;
      carry = n - keep;
      checked = whole - keep;
      std::memmove(p, p + keep, carry);
    }
  }

  // Units of the window that may begin an occurrence completed by the next piece.
  size_t Tail() const { return patternLength > 0 ? patternLength - 1 : 0; }
  size_t WindowUnits() const { return Tail() + 2 * (pieceBytes + 8) + 8; }

  size_t Decode(Kind kind, const unsigned char* p, size_t n, bool last, LineFolder<UnitOut>& fold,
                bool& invalid) const {
    switch (kind) {
      case Kind::Utf8: return DecodeUtf8(p, n, last, fold, invalid);
      case Kind::Utf16LE: return DecodeUtf16(p, n, false, fold);
      case Kind::Utf16BE: return DecodeUtf16(p, n, true, fold);
      case Kind::SingleByte: return DecodeSingleByte(p, n, table, asciiIdentity, fold);
    }
    return n;
  }

  // Replaces the occurrences in `text` and hands the new text to `out`, up to
  // the tail that may begin an occurrence (none when `last`). Returns how many
  // units were dealt with.
  size_t Replace(TextView text, bool last, Output& out) const {
    size_t done = 0;
    for (size_t pos = finder.Find(text, 0); pos != PatternFinder::npos; pos = finder.Find(text, done)) {
      out.Append(text.data() + done, pos - done);
      out.Append(replacement.data(), replacement.size());
      done = pos + patternLength;
    }
    const size_t keep = last ? 0 : std::min(text.size() - done, Tail());
    out.Append(text.data() + done, text.size() - keep - done);
    return text.size() - keep;
  }

  // One reading for Examine with the decoder of `kind`; `found` tells whether
  // the joined text holds an occurrence. False when a UTF-8 probe met an
  // invalid sequence; with `strict` that throws instead.
  bool ExaminePass(ByteSource& source, size_t skip, Kind kind, bool strict, bool& found) const {
    if (const ByteReplacer* bytes = BytesFor(kind)) return ExamineBytes(source, skip, *bytes, kind, strict, found);
    Reading reading(source, pieceBytes);
    reading.Skip(skip);
    std::unique_ptr<char16_t[]> window(new char16_t[WindowUnits()]);
    size_t units = 0;
    UnitOut out;
    LineFolder<UnitOut> fold(out);
    found = false;
    for (;;) {
      reading.Next();
      bool invalid = false;
      size_t used;
      if (!found) {
        out.p = window.get() + units;
        used = Decode(kind, reading.Data(), reading.Size(), reading.Last(), fold, invalid);
        if (reading.Last() && !invalid) fold.Finish();
        units = size_t(out.p - window.get());
        const TextView text(window.get(), units);
        found = finder.Find(text, 0) != PatternFinder::npos;
        const size_t keep = std::min(units, Tail());
        std::memmove(window.get(), window.get() + units - keep, keep * sizeof(char16_t));
        units = keep;
      } else if (kind == Kind::Utf8) {
        // Found: the rest only has to be valid, which needs no decoding.
        used = CheckUtf8(reading.Data(), reading.Size(), reading.Last(), invalid);
      } else {
        used = kind == Kind::SingleByte ? reading.Size() : reading.Size() & ~size_t(1);
      }
      if (invalid) {
        if (strict) throw EEncodingError(u"Ungültige UTF-8-Daten");
        return false;
      }
      if (reading.Last()) {
        if (used != reading.Size()) throw EEncodingError(u"Ungültige UTF-16-Daten (ungerade Länge)");
        return true;
      }
      reading.Used(used);
    }
  }
};

StreamReplacer::StreamReplacer(Settings settings) : engine_(new Engine(settings)) {}

StreamReplacer::~StreamReplacer() { delete engine_; }

namespace {

Kind KindOf(Encoding e) {
  switch (e) {
    case Encoding::Utf8:
    case Encoding::Utf8Bom: return Kind::Utf8;
    case Encoding::Utf16LE: return Kind::Utf16LE;
    case Encoding::Utf16BE: return Kind::Utf16BE;
    case Encoding::Ansi: break;
  }
  return Kind::SingleByte;
}

}  // namespace

StreamReplacer::Plan StreamReplacer::Examine(ByteSource& source) const {
  const Engine& e = *engine_;
  try {
    CheckedSource checked(source);
    Plan plan;
    char head[3];
    size_t have = 0;
    checked.Rewind();
    while (have < 3) {
      const size_t got = checked.Read(head + have, 3 - have);
      if (got == 0) break;
      have += got;
    }
    const MarkFound mark = MarkAtStart(std::string_view(head, have));
    if (mark.length > 0) {
      plan.encoding = mark.encoding;
      plan.hadMark = true;
      e.ExaminePass(checked, mark.length, KindOf(mark.encoding), true, plan.found);
    } else if (e.tryUtf8 && e.ExaminePass(checked, 0, Kind::Utf8, false, plan.found)) {
      plan.encoding = Encoding::Utf8;
    } else if (e.hasTable) {
      plan.encoding = Encoding::Ansi;
      e.ExaminePass(checked, 0, Kind::SingleByte, true, plan.found);
    } else {
      // A multi-byte ANSI code page: its characters are cut by no rule of our
      // own, so the platform decodes the file whole; memory grows with the file.
      const DecodedText d = DecodeFrom(checked);
      plan.encoding = d.encoding;
      plan.found = e.finder.Find(d.joined, 0) != PatternFinder::npos;
    }
    plan.bytes = checked.Sum().Bytes();
    plan.checksum = checked.Sum().Value();
    return plan;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(u"Zu wenig Arbeitsspeicher");
  }
}

void StreamReplacer::Produce(ByteSource& source, const Plan& plan, platform::ByteSink& sink) const {
  const Engine& e = *engine_;
  try {
    CheckedSource checked(source, plan.bytes);
    Output output(plan.encoding, e.joinedAlready, sink);
    const auto unchanged = [&] {
      if (checked.Sum().Bytes() != plan.bytes || checked.Sum().Value() != plan.checksum) throw Changed();
    };
    if (plan.encoding == Encoding::Ansi && !e.hasTable) {
      // The multi-byte code page of Examine: decoded whole here too.
      checked.Rewind();
      const DecodedText d = DecodeFrom(checked);
      unchanged();
      e.Replace(d.joined, true, output);
      output.Finish();
      output.Release();
      return;
    }
    const Kind kind = KindOf(plan.encoding);
    if (const ByteReplacer* bytes = e.BytesFor(kind)) {
      checked.Rewind();
      SkipBytes(checked, plan.hadMark ? MarkOf(plan.encoding).size() : 0);
      std::string held;
      bytes->Run(checked, e.pieceBytes, MarkOf(plan.encoding), sink, held);
      unchanged();
      sink.Write(held.data(), held.size());
      return;
    }
    Reading reading(checked, e.pieceBytes);
    reading.Skip(plan.hadMark ? MarkOf(plan.encoding).size() : 0);
    std::unique_ptr<char16_t[]> window(new char16_t[e.WindowUnits()]);
    size_t units = 0;
    UnitOut out;
    LineFolder<UnitOut> fold(out);
    for (;;) {
      reading.Next();
      bool invalid = false;
      out.p = window.get() + units;
      const size_t used = e.Decode(kind, reading.Data(), reading.Size(), reading.Last(), fold, invalid);
      // Examine found the bytes valid: anything else is a change.
      if (invalid || (reading.Last() && used != reading.Size())) throw Changed();
      if (reading.Last()) fold.Finish();
      units = size_t(out.p - window.get());
      const size_t dealt = e.Replace(TextView(window.get(), units), reading.Last(), output);
      std::memmove(window.get(), window.get() + dealt, (units - dealt) * sizeof(char16_t));
      units -= dealt;
      if (reading.Last()) break;
      reading.Used(used);
    }
    unchanged();
    output.Finish();
    output.Release();
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(u"Zu wenig Arbeitsspeicher");
  }
}

}  // namespace tw
