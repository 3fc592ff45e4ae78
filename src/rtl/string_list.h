// The string list the program works with. It keeps its lines in their joined
// form (every line followed by CR LF), which is what reading, replacing and
// writing all need.
#pragma once

#include <cstddef>

#include "rtl/encoding.h"
#include "rtl/text.h"

namespace tw::platform {
class ByteSink;
}

namespace tw {

class TStringList {
 public:
  // Replaces the lines by the file's lines; remembers its encoding. Throws
  // EFOpenError/EReadError/EEncodingError/EOutOfMemory; the list is then empty.
  void LoadFromFile(TextView path);
  // Writes every line followed by CR LF in the remembered encoding (with its
  // mark), replacing the file safely. Throws EFCreateError/EWriteError, and
  // EEncodingError (file untouched) for a character the encoding cannot hold
  // unless `unmappable` says to replace it.
  void SaveToFile(TextView path, Unmappable unmappable = Unmappable::Refuse) const;

  void Add(TextView line);
  void Clear();
  size_t Count() const;

  // Every line followed by CR LF; empty for a list without lines.
  const Text& JoinedText() const { return joined_; }
  // Replaces the lines by those the text divides into.
  void SetText(Text&& text);
  // Like SetText, for a text whose line breaks are all CR LF already; only a
  // missing final CR LF is added.
  void SetJoinedText(Text&& text);
  // Hands the joined text over and leaves the list without lines.
  Text TakeText();

  Encoding GetEncoding() const { return encoding_; }
  // Whether the last loaded file had a byte-order mark / ended with a break.
  bool LoadedWithMark() const { return hadMark_; }
  bool LoadedEndedWithBreak() const { return endedWithBreak_; }

 private:
  Text joined_;
  Encoding encoding_ = DefaultEncoding();
  bool hadMark_ = false;
  bool endedWithBreak_ = false;

  static Encoding DefaultEncoding();
  void WriteTo(platform::ByteSink& sink, Unmappable unmappable) const;
};

}  // namespace tw
