// The piecewise replacer against the whole-text model: decode the file whole,
// join its lines, replace the leftmost non-overlapping occurrences found by a
// naive loop (upper-cased copies when case is ignored), divide the new text
// into lines again and encode it after the mark. The replacer reads the file
// in pieces of the fuzzer's size, from reads cut at every boundary and at
// uneven ones; its answer and its bytes must be the model's.
//
// Input: a flag byte (bit 0: GrossKlein; bits 1-2: the file is the raw rest
// of the input, or the file text as UTF-8 with mark, UTF-16 LE or BE with
// mark; bits 3-7: the piece size), a position byte where the search text is
// put into the file, then the search text, the replacement text and the file
// (texts as fuzz::Input reads them).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Textwechsler/stream_replace.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/system.h"
#include "rtl/encoding.h"
#include "rtl/errors.h"

namespace {

using fuzz::Fail;
using fuzz::Text;
using fuzz::TextView;

// Hands the bytes out in pieces whose sizes cycle through `sizes`.
class PieceSource : public tw::ByteSource {
 public:
  PieceSource(std::string_view bytes, std::vector<size_t> sizes) : bytes_(bytes), sizes_(std::move(sizes)) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t n = std::min({size, sizes_[next_++ % sizes_.size()], bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Rewind() override { pos_ = next_ = 0; }

 private:
  std::string_view bytes_;
  std::vector<size_t> sizes_;
  size_t pos_ = 0, next_ = 0;
};

class StringSink : public tw::platform::ByteSink {
 public:
  void Write(const char* data, size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

struct Outcome {
  bool readFails = false, found = false, writeFails = false;
  std::string bytes;
  bool operator==(const Outcome&) const = default;
};

bool SameAt(TextView text, size_t at, TextView pattern) {
  return at + pattern.size() <= text.size() && std::equal(pattern.begin(), pattern.end(), text.begin() + ptrdiff_t(at));
}

Outcome Model(std::string_view bytes, const Text& such, const Text& ersetz, bool grossKlein) {
  Outcome o;
  tw::DecodedText d;
  try {
    d = tw::DecodeFile(bytes);
  } catch (const tw::EEncodingError&) {
    o.readFails = true;
    return o;
  }
  const Text& joined = d.joined;
  const Text copy = grossKlein ? joined : tw::AnsiUpperCase(joined);
  const Text pattern = grossKlein ? such : tw::AnsiUpperCase(such);
  Text neu;
  size_t rest = 0;
  while (rest < joined.size()) {
    size_t p = rest;
    while (p < copy.size() && (pattern.empty() || !SameAt(copy, p, pattern))) ++p;
    if (p == copy.size()) {
      neu.append(joined, rest);
      break;
    }
    neu.append(joined, rest, p - rest);
    neu.append(ersetz);
    rest = p + such.size();
    o.found = true;
  }
  if (!o.found) return o;
  o.bytes = tw::MarkOf(d.encoding);
  try {
    tw::EncodeText(fuzz::JoinedLines(neu), d.encoding, o.bytes);
  } catch (const tw::EEncodingError&) {
    o.writeFails = true;
    o.bytes.clear();
  }
  return o;
}

Outcome Run(const tw::StreamReplacer& replacer, std::string_view bytes, std::vector<size_t> cut) {
  Outcome o;
  PieceSource source(bytes, std::move(cut));
  tw::StreamReplacer::Plan plan;
  try {
    plan = replacer.Examine(source);
  } catch (const tw::EEncodingError&) {
    o.readFails = true;
    return o;
  }
  o.found = plan.found;
  if (!plan.found) return o;
  StringSink sink;
  try {
    replacer.Produce(source, plan, sink);
    o.bytes = sink.bytes;
  } catch (const tw::EEncodingError&) {
    o.writeFails = true;
  }
  return o;
}

void Describe(const char* label, const Outcome& o) {
  std::fprintf(stderr, "%s: readFails %d found %d writeFails %d\n", label, o.readFails, o.found, o.writeFails);
  fuzz::PrintBytes(label, o.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t where = in.Byte();
  const Text such = in.ReadText();
  const Text ersetz = in.ReadText();
  const bool grossKlein = flags & 1;
  const int form = (flags >> 1) & 3;
  const size_t piece = size_t(flags >> 3) + 1;

  std::string bytes;
  if (form == 0) {
    bytes = std::string(in.Rest());
    std::string encoded;
    tw::EncodeText(such, tw::Encoding::Utf8, encoded);
    bytes.insert(std::min(size_t(where), bytes.size()), encoded);
  } else {
    Text text = in.ReadText();
    text.insert(std::min(size_t(where), text.size()), such);
    const tw::Encoding e = form == 1 ? tw::Encoding::Utf8Bom : form == 2 ? tw::Encoding::Utf16LE : tw::Encoding::Utf16BE;
    bytes = tw::MarkOf(e);
    tw::EncodeText(text, e, bytes);
  }

  char16_t table[256];
  const bool singleByte = tw::platform::AnsiSingleByteTable(table);
  tw::StreamReplacer::Settings settings;
  settings.pattern = grossKlein ? such : tw::AnsiUpperCase(such);
  settings.map = grossKlein ? nullptr : tw::UpperTable();
  settings.replacement = ersetz;
  settings.singleByte = singleByte ? table : nullptr;
  settings.tryUtf8 = tw::platform::NoMarkTriesUtf8();
  settings.pieceBytes = piece;
  const tw::StreamReplacer replacer(std::move(settings));

  const Outcome want = Model(bytes, such, ersetz, grossKlein);
  // Reads of one byte (every boundary), of the piece size, and uneven ones.
  for (const std::vector<size_t>& cut :
       {std::vector<size_t>{1}, std::vector<size_t>{piece}, std::vector<size_t>{piece + 2, 1, 3 * piece + 1}}) {
    const Outcome got = Run(replacer, bytes, cut);
    if (!(got == want)) {
      fuzz::Print("such  ", such);
      fuzz::Print("ersetz", ersetz);
      fuzz::PrintBytes("file  ", bytes);
      std::fprintf(stderr, "pieces of %zu, reads starting with %zu bytes\n", piece, cut.front());
      Describe("got ", got);
      Describe("want", want);
      Fail("the piecewise replacer differs from the whole-text model");
    }
  }
  return 0;
}
