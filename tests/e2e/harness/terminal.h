// A small model of a terminal that turns what a program wrote to a
// pseudo-terminal into the lines a user saw, scrolled-off lines included.
// It knows CR, LF, BS, TAB, BEL, line wrap and the few escape sequences that
// Wine's console writes (cursor visibility, colours, erase, cursor position);
// other escape sequences are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct Bell {
  int row;  // line of the transcript where the cursor stood
  int col;
};

class Terminal {
 public:
  Terminal(int rows, int cols);

  // Feeds bytes (UTF-8 with escape sequences); may be called piecewise.
  void feed(std::string_view bytes);

  // Every line from the first one written to the last one reached, UTF-8,
  // without trailing blanks.
  std::vector<std::string> lines() const;
  // lines() joined with "\n".
  std::string text() const;
  const std::vector<Bell>& bells() const { return bells_; }

 private:
  void put(char32_t c);
  void lineFeed();
  void csi(std::string_view params, char final);
  int screenTop() const;

  int rows_, cols_;
  std::vector<std::u32string> lines_{std::u32string()};
  int row_ = 0, col_ = 0;
  bool wrapPending_ = false;
  std::vector<Bell> bells_;
  std::string pending_;  // an incomplete UTF-8 or escape sequence
};

}  // namespace e2e
