/*
 * Checksums a byte stream by feeding it through four lanes one 32-byte block at a time. A partial
 * block waits in the tail until more bytes arrive, so any split of the stream gives the same lanes
 * and tail. Value folds the lanes, the waiting tail bytes and the byte count into one number,
 * without changing state.
 */
#include "rtl/checksum.h"

#include <cstring>

namespace tw {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full;

// r must lie in 1..63, because a shift by 64 is undefined.
inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t Round(uint64_t lane, uint64_t word) { return Rotl(lane + word * kPrime2, 31) * kPrime1; }

}  // namespace

void Checksum::Block(const unsigned char* p) {
  for (int j = 0; j < 4; ++j) {
    uint64_t w;
    std::memcpy(&w, p + 8 * j, 8);
    lanes_[j] = Round(lanes_[j], w);
  }
}

void Checksum::Add(const char* data, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  bytes_ += size;
  if (tailSize_ > 0) {
    // Tops up a waiting partial block first; with 20 bytes waiting and 30 added, it takes 12,
    // hashes the full block and leaves 18 for the loop below.
    const size_t take = size < 32 - tailSize_ ? size : 32 - tailSize_;
    std::memcpy(tail_ + tailSize_, p, take);
    tailSize_ += take;
    p += take;
    size -= take;
    if (tailSize_ < 32) return;
    Block(tail_);
    tailSize_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) Block(p);
  std::memcpy(tail_, p, size);
  tailSize_ = size;
}

uint64_t Checksum::Value() const {
  uint64_t h = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) + Rotl(lanes_[3], 18);
  // Each tail byte is mixed with its position, so a reordered tail gives a different value.
  for (size_t i = 0; i < tailSize_; ++i) h = Round(h, tail_[i] + (uint64_t(i) << 8));
  h ^= bytes_;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  return h;
}

}  // namespace tw
