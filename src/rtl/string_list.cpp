/*
 * Implements TStringList on one joined text in which each line ends with CR LF. Loading empties
 * the list first, wraps the file reader in a FileSource so its bytes can be served again after
 * Rewind, and then takes the decoded text, the encoding, the mark flag and the final-break flag.
 * Saving hands WriteTo to platform::RewriteFile, whose sink receives the byte-order mark and then
 * the text encoded slice by slice. Count finds lines by counting CR LF pairs.
 */
#include "rtl/string_list.h"

#include <algorithm>
#include <new>

#include "platform/files.h"
#include "platform/system.h"
#include "rtl/errors.h"
#include "rtl/file_source.h"

namespace tw {

namespace {

// Encodes and hands the text over in slices, so the encoded copy of a large
// file never exists whole.
constexpr size_t kSliceUnits = 1 << 16;

}  // namespace

Encoding TStringList::DefaultEncoding() {
  return platform::NewListsUseUtf8() ? Encoding::Utf8 : Encoding::Ansi;
}

void TStringList::LoadFromFile(TextView path) {
  // Emptied first so that a failed open, read or decoding leaves the list without lines.
  Clear();
  platform::FileReader reader(path);
  try {
    FileSource<platform::FileReader> source(reader);
    DecodedText d = DecodeFrom(source);
    joined_ = std::move(d.joined);
    encoding_ = d.encoding;
    hadMark_ = d.hadMark;
    endedWithBreak_ = d.endedWithBreak;
  } catch (const std::bad_alloc&) {
    // Emptied again so that an allocation failure also leaves the list empty before it is reported
    // as EOutOfMemory.
    Clear();
    throw EOutOfMemory(u"Zu wenig Arbeitsspeicher");
  }
}

void TStringList::WriteTo(platform::ByteSink& sink, Unmappable unmappable) const {
  std::string_view mark = MarkOf(encoding_);
  // The mark starts the buffer and goes out with the first slice. For an empty text, the final
  // write sends the mark alone.
  std::string buf(mark);
  TextView all(joined_);
  for (size_t pos = 0; pos < all.size();) {
    size_t len = std::min(kSliceUnits, all.size() - pos);
    // Never split a surrogate pair between two slices.
    if (pos + len < all.size() && all[pos + len - 1] >= 0xD800 && all[pos + len - 1] <= 0xDBFF) --len;
    EncodeText(all.substr(pos, len), encoding_, buf, unmappable);
    sink.Write(buf.data(), buf.size());
    buf.clear();
    pos += len;
  }
  if (!buf.empty()) sink.Write(buf.data(), buf.size());
}

void TStringList::SaveToFile(TextView path, Unmappable unmappable) const {
  platform::RewriteFile(path, [this, unmappable](platform::ByteSink& sink) { WriteTo(sink, unmappable); });
}

void TStringList::Add(TextView line) {
  joined_.append(line);
  joined_.append(u"\r\n");
}

void TStringList::Clear() {
  joined_.clear();
  joined_.shrink_to_fit();
}

size_t TStringList::Count() const {
  size_t n = 0;
  // The bound i + 1 < size keeps an empty or one-unit text at zero. "a\r\nb\r\n" gives 2.
  for (size_t i = 0; i + 1 < joined_.size(); ++i)
    if (joined_[i] == u'\r' && joined_[i + 1] == u'\n') ++n;
  return n;
}

void TStringList::SetJoinedText(Text&& text) {
  joined_ = std::move(text);
  // Only a text whose last unit is not LF gets CR LF appended.
  if (!joined_.empty() && joined_.back() != u'\n') joined_.append(u"\r\n");
}

Text TStringList::TakeText() {
  Text t;
  t.swap(joined_);
  return t;
}

void TStringList::SetText(Text&& text) {
  joined_ = std::move(text);
  NormalizeLineBreaks(joined_);
}

}  // namespace tw
