// Keys during a run on a console window: Esc before the first file, and the
// pause after a file that cannot be read, where Esc cancels and any other
// key with a character goes on.
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_fixture.h"

namespace e2e {
namespace {

constexpr const char* kReadFailure = "Lesefehler! (Taste)...";

class RunKeys : public RunTest {
 protected:
  void SetUp() override {
    install("alt", "neu");
    tmp.write("d/a.txt", "alt\r\n");
    // A mark promises UTF-8 that does not follow: a file that cannot be read.
    tmp.write("d/b.txt", "\xEF\xBB\xBF\xFF alt\r\n");
    tmp.write("d/c.txt", "alt\r\n");
  }

  // The rows of the console after the start-up transcript.
  std::vector<std::string> rest(const PtySession& s) const {
    std::vector<std::string> lines;
    EXPECT_TRUE(SplitStartup(b, s.lines(), lines, prog)) << s.screen().text();
    return lines;
  }

  // Rows of a text as the console shows it, the cursor's empty row last.
  static std::vector<std::string> Rows(const std::string& text) { return SplitCrLf(text); }

  // POSIX: the one beep of the run (BEL on the terminal) sounded right
  // before `text` was written. Wine's beep does not reach the terminal.
  void expectOneBeepBefore(const PtySession& s, const std::string& text) const {
    if (b.windows()) return;
    const std::vector<std::string> lines = s.lines();
    int row = -1, col = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t at = lines[i].find(text);
      if (at == std::string::npos) continue;
      row = int(i);
      col = 0;  // characters before it; UTF-8 continuation bytes do not count
      for (size_t k = 0; k < at; ++k) col += (static_cast<unsigned char>(lines[i][k]) & 0xC0) != 0x80;
    }
    const std::vector<Bell> bells = s.screen().bells();
    ASSERT_EQ(bells.size(), 1u);
    EXPECT_EQ(bells[0].row, row);
    EXPECT_EQ(bells[0].col, col);
  }
};

// Esc typed before the run starts its walk: no file is processed, and the
// report shows the cancel and the beep line. The key is already waiting when
// the program starts. POSIX: a shell takes a line from the terminal (echo
// off) and then starts the program, leaving the Esc typed after that line
// pending. Windows: the probe puts an Esc key into the console's input queue,
// which the program started after it in the same console finds there (Wine
// turns a typed Esc into a key only some time after it arrives).
TEST_F(RunKeys, EscBeforeTheFirstFile) {
  const std::string mask = b.path(tmp / "d") + b.separator() + "*.txt";
  std::vector<std::string> argv;
  if (b.windows()) {
    argv = {"wine", "cmd", "/c", b.path(b.probe()) + " inject:Esc+,Esc- & " + b.path(prog) + " " + mask};
  } else {
    argv = {"sh", "-c", "stty -echo && read go && exec \"$@\"", "sh", prog, mask};
  }
  PtySession s(argv, ptyOptions(25, 200));
  if (!b.windows()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.timeoutMs());
    while (s.settings().c_lflag & ECHO) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the shell did not switch echo off";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.send("go\n\x1b");
  }
  ASSERT_TRUE(s.finish(b.timeoutMs())) << "hangs:\n" << s.screen().text();
  EXPECT_EQ(s.exitCode(), b.exitCode(3));

  std::vector<std::string> lines = s.lines();
  if (b.windows()) {
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0], "inject=1");
    lines.erase(lines.begin());
  }
  std::vector<std::string> rest;
  ASSERT_TRUE(SplitStartup(b, lines, rest, prog)) << s.screen().text();
  EXPECT_EQ(rest, Rows(opening(at("d/*.txt")) + "\r\nSpeichere Logdatei \"" + b.path(logFile()) +
                       "\"...OK.\r\n\r\n\r\nEs wurde durch den Benutzer abgebrochen!\r\n" +
                       "Es wurden keine entsprechenden Dateien gefunden!\r\n\r\n"));
  expectOneBeepBefore(s, "Es wurden keine entsprechenden Dateien gefunden!");
  EXPECT_EQ(ReadBytes(logFile()), logText({}));
  EXPECT_EQ(ReadBytes(tmp / "d/a.txt"), "alt\r\n");
}

struct PauseCase {
  const char* name;
  const char* keys;
  bool cancelled;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class RunPause : public RunKeys, public ::testing::WithParamInterface<PauseCase> {};

// The run waits after the read failure; the key decides whether it goes on
// with c.txt. Esc read by the pause cancels; a letter goes on, and an Esc
// typed behind it is seen by the next cancel test; an arrow key has no
// character and does not end the pause.
TEST_P(RunPause, KeyAtTheReadFailure) {
  const PauseCase& c = GetParam();
  PtySession s(b.command({b.path(tmp / "d") + b.separator() + "*.txt"}, prog), ptyOptions(25, 200));
  ASSERT_TRUE(s.waitForText(kReadFailure, 1, b.timeoutMs())) << s.screen().text();
  ASSERT_TRUE(s.staysQuiet(300)) << "no pause:\n" << s.screen().text();
  ASSERT_TRUE(s.waitForKeyReading(b.timeoutMs()));
  s.send(c.keys);
  ASSERT_TRUE(s.finish(b.timeoutMs())) << "hangs:\n" << s.screen().text();
  // A read failure (2), and a cancel at its pause (3, the higher).
  EXPECT_EQ(s.exitCode(), b.exitCode(c.cancelled ? 3 : 2));

  std::string expected = opening(at("d/*.txt")) + "\r\n" + line("d/a.txt", "Verändert!") +
                         line("d/b.txt", kReadFailure);
  if (!c.cancelled) expected += line("d/c.txt", "Verändert!");
  expected += "\r\nSpeichere Logdatei \"" + b.path(logFile()) + "\"...OK.\r\n\r\n";
  if (c.cancelled) expected += "Es wurde durch den Benutzer abgebrochen!\r\nVon 2 Dateien wurden 0 nicht geändert!\r\n";
  else expected += "Von 3 Dateien wurden 0 nicht geändert!\r\n";
  EXPECT_EQ(rest(s), Rows(expected));
  expectOneBeepBefore(s, kReadFailure);
  EXPECT_EQ(ReadBytes(tmp / "d/b.txt"), "\xEF\xBB\xBF\xFF alt\r\n");
  EXPECT_EQ(ReadBytes(tmp / "d/c.txt"), c.cancelled ? "alt\r\n" : "neu\r\n");
  EXPECT_EQ(ReadBytes(logFile()), logText({}));
}

INSTANTIATE_TEST_SUITE_P(Run, RunPause, ::testing::Values(
    PauseCase{"EscCancels", "\x1b", true},
    PauseCase{"LetterGoesOn", "x", false},
    PauseCase{"EscBehindALetterCancelsAfterIt", "x\x1b", true},
    PauseCase{"ArrowIsNoKeyForThePause", "\x1b[Ax", false}),
    [](const ::testing::TestParamInfo<PauseCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
