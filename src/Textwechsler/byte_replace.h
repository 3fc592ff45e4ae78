// Replaces in the raw bytes of a UTF-8 or single-byte file, without decoding
// the text into units and encoding it again, for the settings where that
// gives byte for byte the same new content: the search text holds no line
// break (so line breaks are folded independently of the matches) and both
// texts can be written in the file's encoding.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "Textwechsler/byte_candidates.h"
#include "rtl/encoding.h"
#include "rtl/text.h"

namespace tw::platform {
class ByteSink;
}

namespace tw {

class ByteReplacer {
 public:
  // `pattern` as the finder gets it (already mapped through `map`; nullptr
  // compares exactly); `joinedAlready`: the replacement holds only CR LF
  // breaks. Null when these settings need the decoding way.
  static std::unique_ptr<ByteReplacer> ForUtf8(TextView pattern, const char16_t* map, TextView replacement,
                                               bool joinedAlready);
  // For files decoded with a single-byte table that maps ASCII to itself.
  static std::unique_ptr<ByteReplacer> ForSingleByte(TextView pattern, const char16_t* map,
                                                     TextView replacement, bool joinedAlready,
                                                     const char16_t* table);

  // Reads the source from its position (after any mark) to its end and
  // writes `head` followed by the new content to the sink, except the bytes
  // left in `held` (at least the last one), which the caller writes once it
  // knows the reading was of unchanged bytes. Assumes the bytes are valid in
  // the encoding; on invalid ones it writes something, never reads or writes
  // out of bounds. Read failures pass on.
  void Run(ByteSource& source, size_t pieceBytes, std::string_view head, platform::ByteSink& sink,
           std::string& held) const;

  // The first match in [p, p+n): its position and `length` in bytes, or n.
  // `keep`: where a candidate begins that the bytes after n may complete
  // (never when `last`); n when there is none.
  size_t Find(const unsigned char* p, size_t n, bool last, size_t& length, size_t& keep) const;

  // The longest part of a piece that Find may leave for the next one.
  size_t MaxKeep() const { return 4 * (pattern_.size() + 1); }

 private:
  enum class Verdict { No, Yes, NeedMore };

  ByteReplacer(TextView pattern, const char16_t* map, std::string replacement, bool joinedAlready);

  Text pattern_;
  const char16_t* map_;
  std::string replacement_;  // encoded
  bool joinedAlready_;
  bool utf8_ = false;
  char16_t mapped_[256] = {};  // single-byte: the unit each byte compares as
  CandidateSearch search_;

  char16_t Mapped(char16_t u) const { return map_ ? map_[u] : u; }
  // Whether a match begins at p; `length` its bytes.
  Verdict Confirm(const unsigned char* p, size_t avail, bool last, size_t& length) const;
  Verdict ConfirmUtf8(const unsigned char* p, size_t avail, bool last, size_t& length) const;
  template <class Out>
  void Pass(ByteSource& source, size_t pieceBytes, Out& out) const;
};

}  // namespace tw
