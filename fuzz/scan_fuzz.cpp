// The byte scan before decoding against the full model: decode the file as
// the run does (POSIX: a mark, else UTF-8 when valid, else Windows-1252),
// join its lines, upper-case when case is ignored, and look for the pattern
// by a naive loop. The scan may say "may hold one" for any file, but never
// "holds none" for a file with an occurrence or one that fails to decode;
// and its answer never depends on how the file's bytes are cut into pieces.
//
// Input: a flag byte (bit 0: GrossKlein; bits 1-2: the search text is put
// into the file as given, as UTF-8, or as Windows-1252 bytes; bits 3-7: the
// piece size of one reading), a position byte for that insertion, the search
// text (as fuzz::Input reads it), then the file's bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Textwechsler/byte_scan.h"
#include "fuzz_support.h"
#include "platform/system.h"
#include "rtl/encoding.h"
#include "rtl/errors.h"
#include "testing/replacer_run.h"

namespace {

using fuzz::Fail;
using fuzz::Text;
using fuzz::TextView;

using tw::testing::PieceSource;

// Whether the run would decode the file and find the pattern; a file that
// fails to decode counts as "may hold one" (it must take the old way).
bool ModelMayHold(std::string_view bytes, const Text& pattern, bool grossKlein) {
  Text joined;
  try {
    joined = tw::DecodeFile(bytes).joined;
  } catch (const tw::EEncodingError&) {
    return true;
  }
  const Text copy = grossKlein ? joined : tw::AnsiUpperCase(joined);
  if (pattern.empty() || pattern.size() > copy.size()) return false;
  for (size_t at = 0; at + pattern.size() <= copy.size(); ++at)
    if (std::equal(pattern.begin(), pattern.end(), copy.begin() + ptrdiff_t(at))) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t where = in.Byte();
  const Text such = in.ReadText();
  std::string bytes(in.Rest());
  const bool grossKlein = flags & 1;
  const size_t piece = size_t(flags >> 3) + 1;

  // Put an occurrence in where the fuzzer asks, so that hits are common.
  const int form = (flags >> 1) & 3;
  if (form == 1 || form == 2) {
    std::string encoded;
    tw::EncodeText(such, form == 1 ? tw::Encoding::Utf8 : tw::Encoding::Ansi, encoded, tw::Unmappable::Replace);
    bytes.insert(std::min(size_t(where), bytes.size()), encoded);
  }

  const Text pattern = grossKlein ? such : tw::AnsiUpperCase(such);
  const char16_t* map = grossKlein ? nullptr : tw::UpperTable();
  char16_t table[256];
  const bool singleByte = tw::platform::AnsiSingleByteTable(table);
  const tw::ByteScanner scanner(pattern, map, singleByte ? table : nullptr, tw::platform::NoMarkTriesUtf8());

  const bool whole = scanner.MayHoldOccurrence(bytes);
  if (!whole && ModelMayHold(bytes, pattern, grossKlein)) {
    fuzz::Print("such ", such);
    fuzz::PrintBytes("file ", bytes);
    Fail(grossKlein ? "scan says none, the decoded text holds one (case matched)"
                    : "scan says none, the decoded text holds one (case ignored)");
  }
  // Cut at every boundary (pieces of one byte), in the fuzzer's piece size,
  // and in uneven pieces.
  for (const std::vector<size_t>& sizes :
       {std::vector<size_t>{1}, std::vector<size_t>{piece}, std::vector<size_t>{piece, 1, 2 * piece + 3}}) {
    PieceSource source(bytes, sizes);
    if (scanner.MayHoldOccurrence(source) != whole) {
      fuzz::Print("such ", such);
      fuzz::PrintBytes("file ", bytes);
      std::fprintf(stderr, "pieces starting with %zu bytes\n", sizes.front());
      Fail("the answer depends on the pieces");
    }
  }
  return 0;
}
