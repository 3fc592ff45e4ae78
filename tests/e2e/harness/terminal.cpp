/*
 * Turns a byte stream into a transcript of lines. feed() joins each piece to the bytes held back
 * from the last call, decodes UTF-8 into code points, hands CSI sequences to csi(), skips OSC and
 * other escapes, and applies control bytes to the cursor. put() writes one character with deferred
 * wrap. lines_ only grows, so scrolled-off lines stay; screenTop() maps screen rows to transcript
 * indices. lines() trims each line and encodes it back to UTF-8.
 */
#include "harness/terminal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace e2e {

namespace {

// Encodes each code point as 1 to 4 UTF-8 bytes, chosen by its range; for example U+00E4 becomes
// 0xC3 0xA4.
std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Returns field `index` of a semicolon-separated parameter list, or `fallback` when that field is
// empty or absent. For example, "12;40" with index 1 gives 40, and "5;" with index 1 gives the
// fallback.
int Param(std::string_view params, int index, int fallback) {
  int k = 0;
  size_t start = 0;
  for (;;) {
    size_t end = params.find(';', start);
    std::string_view p = params.substr(start, end == std::string_view::npos ? params.npos : end - start);
    if (k == index) return p.empty() ? fallback : std::atoi(std::string(p).c_str());
    if (end == std::string_view::npos) return fallback;
    start = end + 1;
    ++k;
  }
}

}  // namespace

Terminal::Terminal(int rows, int cols) : rows_(rows), cols_(cols) {}

// The visible screen is the last rows_ transcript lines. With rows_ 25 and 30 lines, screen row 1
// is transcript index 5.
int Terminal::screenTop() const {
  const int n = int(lines_.size());
  return n > rows_ ? n - rows_ : 0;
}

// Only appends, never drops a line, so the whole output stays readable afterwards.
void Terminal::lineFeed() {
  ++row_;
  if (row_ >= int(lines_.size())) lines_.resize(size_t(row_) + 1);
  wrapPending_ = false;
}

// Writing into the last column only sets wrapPending_. The move to the next line happens with the
// next printable character, so a CR LF right after a full line adds no blank line. With cols_ 120,
// a character at column 119 sets the flag, and the next one lands at column 0 of a new line.
void Terminal::put(char32_t c) {
  if (wrapPending_) {
    lineFeed();
    col_ = 0;
  }
  std::u32string& line = lines_[size_t(row_)];
  // Pads with blanks when a cursor move went past the line's end.
  if (int(line.size()) < col_) line.resize(size_t(col_), U' ');
  if (col_ < int(line.size())) line[size_t(col_)] = c;
  else line += c;
  if (col_ + 1 >= cols_) wrapPending_ = true;
  else ++col_;
}

// Private-mode sequences (leading '?', '>' or '=') only change modes, so they are ignored whole.
void Terminal::csi(std::string_view params, char final) {
  if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) return;
  std::u32string& line = lines_[size_t(row_)];
  switch (final) {
    case 'K': {  // erase in line
      const int mode = Param(params, 0, 0);
      // Mode 0 cuts from the cursor to the end, mode 1 blanks up to and including the cursor, and
      // mode 2 empties the line.
      if (mode == 0 && col_ < int(line.size())) line.resize(size_t(col_));
      if (mode == 2) line.clear();
      if (mode == 1)
        for (int i = 0; i <= col_ && i < int(line.size()); ++i) line[size_t(i)] = U' ';
      break;
    }
    case 'G':
      col_ = Param(params, 0, 1) - 1;
      wrapPending_ = false;
      break;
    case 'C':
      // Moves right, clamped to the last column.
      col_ = std::min(cols_ - 1, col_ + Param(params, 0, 1));
      wrapPending_ = false;
      break;
    case 'D':
      col_ = std::max(0, col_ - Param(params, 0, 1));
      wrapPending_ = false;
      break;
    case 'H':
    case 'f': {
      // The row is 1-based and relative to the screen top; missing transcript lines are appended
      // before the cursor moves there.
      const int r = screenTop() + Param(params, 0, 1) - 1;
      col_ = Param(params, 1, 1) - 1;
      while (int(lines_.size()) <= r) lines_.emplace_back();
      row_ = r;
      wrapPending_ = false;
      break;
    }
    default:  // colours, modes, scrolling regions and the like change no text
      break;
  }
}

void Terminal::feed(std::string_view bytes) {
  // Bytes held back from the last call come first, so a sequence split across pieces decodes
  // whole.
  std::string data = pending_ + std::string(bytes);
  pending_.clear();
  size_t i = 0;
  while (i < data.size()) {
    const auto b = uint8_t(data[i]);
    if (b == 0x1B) {
      // A lone ESC at the end is kept until its next byte arrives.
      if (i + 1 >= data.size()) break;
      const char kind = data[i + 1];
      if (kind == '[') {
        size_t j = i + 2;
        while (j < data.size() && !(uint8_t(data[j]) >= 0x40 && uint8_t(data[j]) <= 0x7E)) ++j;
        if (j >= data.size()) break;
        csi(std::string_view(data).substr(i + 2, j - i - 2), data[j]);
        i = j + 1;
      } else if (kind == ']') {  // OSC, ended by BEL or ESC backslash
        size_t j = i + 2;
        while (j < data.size() && data[j] != '\a' && !(data[j] == 0x1B && j + 1 < data.size() && data[j + 1] == '\\')) ++j;
        if (j >= data.size()) break;
        // Skips the whole OSC, including its terminator (BEL is one byte, ESC backslash is two).
        i = j + (data[j] == '\a' ? 1 : 2);
      } else {
        // Other escapes are taken as two bytes and dropped.
        i += 2;
      }
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case '\r': col_ = 0; wrapPending_ = false; break;
        case '\n': lineFeed(); break;
        case '\b': if (col_ > 0) --col_; wrapPending_ = false; break;
        // Moves to the next multiple of 8, clamped to the last column.
        case '\t': col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8); break;
        case '\a': bells_.push_back(Bell{row_, col_}); break;
        default: break;
      }
      ++i;
      continue;
    }
    // The number of continuation bytes follows from the lead byte; a stray continuation byte
    // (0x80..0xBF) gives -1.
    const int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0) {
      put(U'\uFFFD');
      ++i;
      continue;
    }
    // The character is incomplete, so it is left for pending_.
    if (i + size_t(extra) >= data.size()) break;  // the rest comes with the next piece
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto c = uint8_t(data[i + size_t(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Only the lead byte is replaced; the bad byte after it is decoded again as a new character.
    if (!ok) {
      put(U'\uFFFD');
      ++i;
      continue;
    }
    put(cp);
    i += size_t(extra) + 1;
  }
  // Keeps what was not consumed, an incomplete sequence or nothing.
  pending_ = data.substr(i);
}

std::vector<std::string> Terminal::lines() const {
  std::vector<std::string> out;
  // Each line is copied so that its trailing blanks, left by padding or erasing, can be trimmed.
  for (std::u32string line : lines_) {
    while (!line.empty() && line.back() == U' ') line.pop_back();
    out.push_back(Utf8(line));
  }
  return out;
}

std::string Terminal::text() const {
  std::string out;
  for (const std::string& line : lines()) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace e2e
