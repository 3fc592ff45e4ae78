// Replaces the search text in a whole file piece by piece, so that memory
// stays the same whatever the size of the file or the length of its lines.
// What comes out is byte for byte what loading the file into a list,
// replacing in its joined text and saving the list would give.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtl/encoding.h"
#include "rtl/text.h"

namespace tw::platform {
class ByteSink;
}

namespace tw {

class StreamReplacer {
 public:
  struct Settings {
    Text pattern;                 // as the finder gets it (already mapped)
    const char16_t* map = nullptr;  // the finder's mapping; nullptr compares exactly
    Text replacement;
    // A file without a mark: the single-byte table it is decoded in (nullptr:
    // a multi-byte code page, decoded whole by the platform), and whether it
    // is read as UTF-8 when all of it is valid UTF-8.
    const char16_t* singleByte = nullptr;
    bool tryUtf8 = false;
    size_t pieceBytes = size_t(1) << 16;  // how much is read at a time
  };

  explicit StreamReplacer(Settings settings);
  ~StreamReplacer();
  StreamReplacer(const StreamReplacer&) = delete;
  StreamReplacer& operator=(const StreamReplacer&) = delete;

  // What the first reading found out about a file.
  struct Plan {
    Encoding encoding = Encoding::Ansi;
    bool hadMark = false;
    bool found = false;       // the joined text holds an occurrence
    uint64_t bytes = 0;       // how many bytes were read
    uint64_t checksum = 0;    // of those bytes, to see a change before writing
  };

  // Reads the source from its start to its end: the encoding, the validity
  // of the text, and whether it holds an occurrence. Throws as loading a
  // file into a list does (EReadError, EEncodingError, EOutOfMemory). Once an
  // occurrence is found, the rest is only checked, not decoded.
  Plan Examine(ByteSource& source) const;

  // Reads the source again from its start and writes the file's new content
  // (mark, replaced text in joined form, encoded as the plan says) to the
  // sink. Throws EReadError when the bytes differ from the first reading
  // (before the sink has its last byte), EEncodingError for a character the
  // encoding cannot hold, EOutOfMemory; what the sink throws passes on.
  // Thread-safe: one replacer serves many files at once.
  void Produce(ByteSource& source, const Plan& plan, platform::ByteSink& sink) const;

  struct Engine;  // the prepared search; opaque to callers

 private:
  Engine* engine_;
};

}  // namespace tw
