// A fast 64-bit checksum of a byte stream, the same however the stream is cut
// into pieces: enough to see that a file changed between two readings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

class Checksum {
 public:
  void Add(const char* data, size_t size);
  // The checksum of everything added so far (the stream is not ended by it).
  uint64_t Value() const;
  uint64_t Bytes() const { return bytes_; }

 private:
  // Four independent lanes over blocks of 32 bytes, so the multiplications
  // overlap; what does not fill a block waits in `tail_`.
  uint64_t lanes_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                        0x85EBCA77C2B2AE63ull};
  unsigned char tail_[32] = {};
  size_t tailSize_ = 0;
  uint64_t bytes_ = 0;

  void Block(const unsigned char* p);
};

}  // namespace tw
