// Text file encodings: byte-order marks, strict UTF-8, UTF-16 and the ANSI
// code page; line breaks folded into the joined form (CR LF after every line).
#pragma once

#include <string>
#include <string_view>

#include "rtl/text.h"

namespace tw {

enum class Encoding {
  Ansi,      // the system's ANSI code page, no mark
  Utf8,      // UTF-8 without a mark (POSIX: a file that was valid UTF-8)
  Utf8Bom,   // EF BB BF
  Utf16LE,   // FF FE
  Utf16BE,   // FE FF
};

struct DecodedText {
  Text joined;              // every line followed by CR LF
  Encoding encoding = Encoding::Ansi;
  bool hadMark = false;
  bool endedWithBreak = false;  // the decoded text ended with a line break
};

// Where the bytes of a file come from; decoding reads them twice (once to
// measure the text, once to fill it), so the bytes are never held whole.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end.
  virtual size_t Read(char* buffer, size_t size) = 0;
  virtual void Rewind() = 0;
};

// Bytes held in memory, as a source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  size_t Read(char* buffer, size_t size) override;
  void Rewind() override { pos_ = 0; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The byte-order mark that the first bytes of a file begin with: its encoding
// and length; a length of 0 when there is none.
struct MarkFound {
  Encoding encoding = Encoding::Ansi;
  size_t length = 0;
};
MarkFound MarkAtStart(std::string_view head);

// Decodes a whole file. Throws EEncodingError for invalid UTF-8 after a UTF-8
// mark and for UTF-16 of odd length, EReadError when the bytes changed
// between the two readings.
DecodedText DecodeFrom(ByteSource& source);
DecodedText DecodeFile(std::string_view bytes);

// Folds every CR LF, lone CR and lone LF into CR LF and ends a non-empty text
// with CR LF: the joined form of the lines the text divides into.
void NormalizeLineBreaks(Text& text);

// True when every CR and LF in the text stands in a CR LF pair.
bool OnlyCrLfBreaks(TextView text);

// Byte-order mark written before the text of a file in this encoding.
std::string_view MarkOf(Encoding e);
// What becomes of a character that the encoding (an ANSI code page) cannot
// represent: Refuse throws EEncodingError, so that no file ever gets a
// stand-in for a character; Replace writes what the platform's conversion
// makes of it (the log file).
enum class Unmappable { Refuse, Replace };

// Appends the encoded text (without mark) to out. Throws EEncodingError for
// an unmappable character under Unmappable::Refuse.
void EncodeText(TextView text, Encoding e, std::string& out,
                Unmappable unmappable = Unmappable::Refuse);

}  // namespace tw
