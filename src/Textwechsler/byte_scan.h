// Proves from a file's raw bytes, before any decoding, that its joined text
// cannot hold the search pattern, so that most files of a run are never
// decoded. Only files without a byte-order mark are judged; the answer is
// conservative: "may hold one" is allowed for a file without an occurrence,
// "holds none" never for a file with one.
#pragma once

#include <bitset>
#include <cstddef>
#include <vector>

#include "Textwechsler/byte_candidates.h"
#include "rtl/encoding.h"
#include "rtl/text.h"

namespace tw {

class ByteScanner {
 public:
  // `pattern` is the search pattern as the finder gets it (already mapped);
  // `map` is the finder's mapping (nullptr: units compare exactly).
  // `singleByte` is the 256-unit table of the single-byte encoding that a file
  // without a mark is decoded in (nullptr: no such encoding, the scan is not
  // usable); `tryUtf8`: such a file is read as UTF-8 when all of it is valid.
  ByteScanner(TextView pattern, const char16_t* map, const char16_t* singleByte, bool tryUtf8);

  // False when no exact judgement is possible for these settings (an empty
  // pattern, one that begins with a line break, a multi-byte code page):
  // every file must then be decoded.
  bool Usable() const { return usable_; }

  // Reads the source from its current position to its end, in pieces; stops
  // early once an occurrence is possible. True when the file may hold an
  // occurrence (always for a file with a byte-order mark or when the scan is
  // not usable), false when it holds none. Read failures pass on.
  bool MayHoldOccurrence(ByteSource& source) const;

  // The same on bytes in memory.
  bool MayHoldOccurrence(std::string_view bytes) const;

 private:
  enum class Verdict { No, Yes, NeedMore };

  bool usable_ = false;
  bool tryUtf8_ = false;
  bool asciiSame_ = false;  // the single-byte table maps ASCII to itself
  const char16_t* map_ = nullptr;
  Text prefix_;  // the pattern's first units, up to the first line break
  // Bytes that a unit at prefix position i may come from, single-byte.
  std::vector<std::bitset<256>> singleByteAccepts_;
  CandidateSearch search_;

  // The longest tail of a piece that may be left for the next one.
  size_t MaxCarry() const { return 4 * (prefix_.size() + 1); }

  Verdict Confirm(const unsigned char* p, size_t avail, bool last) const;
  // `seen`: how many bytes were looked at, the mismatching one included.
  Verdict ConfirmSingleByte(const unsigned char* p, size_t avail, bool last, size_t& seen) const;
  Verdict ConfirmUtf8(const unsigned char* p, size_t avail, bool last) const;
  bool Matches(size_t i, char16_t unit) const;
  // The bytes at which a character may begin whose first unit (or, for a
  // surrogate pair, either unit) matches prefix position i, in either encoding.
  std::bitset<256> Beginnings(size_t i) const;
};

}  // namespace tw
