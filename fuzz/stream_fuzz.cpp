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
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Textwechsler/stream_replace.h"
#include "fuzz_support.h"
#include "platform/system.h"
#include "rtl/encoding.h"
#include "rtl/errors.h"
#include "testing/replacer_run.h"

namespace {

using fuzz::Fail;
using fuzz::Text;

using tw::testing::Outcome;
using tw::testing::PieceSource;

Outcome Model(std::string_view bytes, const Text& such, const Text& ersetz, bool grossKlein) {
  Outcome o;
  tw::DecodedText d;
  try {
    d = tw::DecodeFile(bytes);
  } catch (const tw::EEncodingError&) {
    o.readFails = true;
    return o;
  }
  int count = 0;
  const Text neu = fuzz::ReplaceModel(d.joined, such, ersetz, grossKlein, count);
  o.found = count > 0;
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

// Building a replacer looks through the whole upper-case table, which costs
// more than most inputs; inputs that differ only in the file share one.
const tw::StreamReplacer& Replacer(const Text& such, const Text& ersetz, bool grossKlein, size_t piece) {
  using Key = std::tuple<Text, Text, bool, size_t>;
  static std::map<Key, std::unique_ptr<tw::StreamReplacer>> made;
  Key key{such, ersetz, grossKlein, piece};
  auto found = made.find(key);
  if (found != made.end()) return *found->second;
  if (made.size() > 512) made.clear();
  char16_t table[256];
  const bool singleByte = tw::platform::AnsiSingleByteTable(table);
  tw::StreamReplacer::Settings settings;
  settings.pattern = grossKlein ? such : tw::AnsiUpperCase(such);
  settings.map = grossKlein ? nullptr : tw::UpperTable();
  settings.replacement = ersetz;
  settings.singleByte = singleByte ? table : nullptr;
  settings.tryUtf8 = tw::platform::NoMarkTriesUtf8();
  settings.pieceBytes = piece;
  auto& slot = made[key];
  slot = std::make_unique<tw::StreamReplacer>(std::move(settings));
  return *slot;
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

  const tw::StreamReplacer& replacer = Replacer(such, ersetz, grossKlein, piece);

  const Outcome want = Model(bytes, such, ersetz, grossKlein);
  // Reads of one byte (every boundary), of the piece size, and uneven ones.
  for (const std::vector<size_t>& cut :
       {std::vector<size_t>{1}, std::vector<size_t>{piece}, std::vector<size_t>{piece + 2, 1, 3 * piece + 1}}) {
    PieceSource source(bytes, cut);
    const Outcome got = tw::testing::RunReplacer(replacer, source);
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
