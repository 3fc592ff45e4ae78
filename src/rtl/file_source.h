// A file's bytes as a source that can be read more than once: a small file is
// read once and served from memory, a large one is read again for every pass.
// Reader: anything with Size(), Read() and Rewind() (platform::FileReader,
// platform::PinnedFile), positioned at the file's start.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "rtl/encoding.h"

namespace tw {

template <class Reader>
class FileSource : public ByteSource {
 public:
  static constexpr size_t kSmall = 1 << 20;

  explicit FileSource(Reader& reader) : reader_(reader) {
    if (reader_.Size() < 0 || reader_.Size() > int64_t(kSmall)) return;
    // One byte more than expected shows a file that grew meanwhile.
    head_.resize(size_t(reader_.Size()) + 1);
    size_t got = 0;
    while (got < head_.size()) {
      const size_t n = reader_.Read(head_.data() + got, head_.size() - got);
      if (n == 0) break;
      got += n;
    }
    head_.resize(got);
    small_ = got <= size_t(reader_.Size());
    // A file that grew is read from the file on every pass, as a large one.
    if (!small_) reader_.Rewind();
  }
  size_t Read(char* buffer, size_t size) override {
    if (!small_) return reader_.Read(buffer, size);
    size_t n = std::min(size, head_.size() - pos_);
    std::copy(head_.data() + pos_, head_.data() + pos_ + n, buffer);
    pos_ += n;
    return n;
  }
  void Rewind() override {
    if (small_)
      pos_ = 0;
    else
      reader_.Rewind();
  }

 private:
  Reader& reader_;
  std::string head_;
  size_t pos_ = 0;
  bool small_ = false;
};

}  // namespace tw
