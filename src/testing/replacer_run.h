// Running the piecewise replacer over bytes held in memory, read in pieces of
// chosen sizes, for the unit tests and the fuzzer that hold it against the
// whole-text way.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Textwechsler/stream_replace.h"
#include "platform/files.h"
#include "rtl/encoding.h"
#include "rtl/errors.h"

namespace tw::testing {

// Hands the bytes out in pieces whose sizes cycle through `sizes`.
class PieceSource : public ByteSource {
 public:
  PieceSource(std::string bytes, std::vector<size_t> sizes) : bytes_(std::move(bytes)), sizes_(std::move(sizes)) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t n = std::min({size, sizes_[next_++ % sizes_.size()], bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Rewind() override { pos_ = next_ = 0; }
  // The file as the next reading finds it.
  std::string& Bytes() { return bytes_; }

 private:
  std::string bytes_;
  std::vector<size_t> sizes_;
  size_t pos_ = 0, next_ = 0;
};

class StringSink : public platform::ByteSink {
 public:
  void Write(const char* data, size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// What becomes of one file: a failure to read it, no occurrence, a failure
// to encode its new text, or the new bytes.
struct Outcome {
  bool readFails = false, found = false, writeFails = false;
  std::string bytes;
  bool operator==(const Outcome&) const = default;
};

// Both readings of the replacer, as the walk does them.
inline Outcome RunReplacer(const StreamReplacer& replacer, PieceSource& source) {
  Outcome o;
  StreamReplacer::Plan plan;
  try {
    plan = replacer.Examine(source);
  } catch (const EEncodingError&) {
    o.readFails = true;
    return o;
  }
  o.found = plan.found;
  if (!plan.found) return o;
  StringSink sink;
  try {
    replacer.Produce(source, plan, sink);
    o.bytes = sink.bytes;
  } catch (const EEncodingError&) {
    o.writeFails = true;
  }
  return o;
}

}  // namespace tw::testing
