// The help screen on a console window: where it pauses for a key, that a key
// goes on, that it never pauses when its output is redirected, and the form
// of its 21 lines.
#include <algorithm>
#include <string>
#include <vector>

#include "e2e_test.h"

namespace e2e {
namespace {

// Keys that continue the help; any key does.
const std::vector<std::string> kKeys = {"x", "\r", " ", "\x1b"};

struct PagingCase {
  int rows;
  std::vector<int> promptBefore;  // numbers (1..15) of the help texts a prompt precedes
  const char* unknownSwitch;      // nullptr: help asked for with "/?"
};

void PrintTo(const PagingCase& c, std::ostream* os) { *os << c.rows << " rows"; }

class HelpPaging : public E2eTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(HelpPaging, PausesBeforeTheTextThatWouldReachTheLastTwoRows) {
  const PagingCase& c = GetParam();
  PtySession s(b.command({b.sw(c.unknownSwitch ? c.unknownSwitch : "/?")}), ptyOptions(c.rows));

  // The rows a user sees after the banner: a prompt line before each text
  // that opens a page, then the help, then the message if any.
  std::vector<std::string> expected;
  const std::vector<std::string> texts = b.helpTexts(b.defaultNames());
  for (int i = 1; i <= int(texts.size()); ++i) {
    if (std::find(c.promptBefore.begin(), c.promptBefore.end(), i) != c.promptBefore.end())
      expected.emplace_back(kPrompt);
    for (const std::string& line : SplitCrLf(texts[size_t(i) - 1])) expected.push_back(line);
  }
  if (c.unknownSwitch) expected.push_back("Der Parameter \"" + b.sw("/X") + "\" existiert nicht!");
  expected.emplace_back();  // the cursor's line after the last CR LF

  for (int k = 1; k <= int(c.promptBefore.size()); ++k) {
    SCOPED_TRACE("prompt " + std::to_string(k));
    ASSERT_TRUE(s.waitForText(kPrompt, k, b.timeoutMs())) << s.screen().text();
    // It waits: the prompt stays the last line, the cursor right behind it.
    ASSERT_TRUE(s.staysQuiet(300)) << s.screen().text();
    ASSERT_EQ(s.lines().back(), kPrompt);
    ASSERT_TRUE(s.waitForKeyReading(b.timeoutMs()));
    s.send(kKeys[size_t(k) % kKeys.size()]);
  }
  ASSERT_TRUE(s.finish(b.timeoutMs())) << "no end without a further key:\n" << s.screen().text();
  EXPECT_TRUE(s.exited());
  // Help asked for is no failure; a wrong switch means the run did not begin.
  EXPECT_EQ(s.exitCode(), b.exitCode(c.unknownSwitch ? 1 : 0));
  std::vector<std::string> rest;
  ASSERT_TRUE(SplitStartup(b, s.lines(), rest));
  EXPECT_EQ(rest, expected);

  if (!b.windows()) {
    // The beep reaches the terminal, before the help and only where the
    // command line was wrong.
    const std::vector<Bell> bells = s.screen().bells();
    if (c.unknownSwitch) {
      ASSERT_EQ(bells.size(), 1u);
      EXPECT_EQ(bells[0].row, 5) << "the beep belongs before the first help line";
    } else {
      EXPECT_TRUE(bells.empty());
    }
    // The terminal is as it was before the program read keys.
    EXPECT_EQ(s.settings().c_lflag & (ICANON | ECHO | ISIG), s.initialSettings().c_lflag & (ICANON | ECHO | ISIG));
  }
}

std::vector<int> AllTexts() {
  std::vector<int> all;
  for (int i = 1; i <= 15; ++i) all.push_back(i);
  return all;
}

std::string PagingName(const ::testing::TestParamInfo<PagingCase>& param) {
  return std::to_string(param.param.rows) + "Rows" + (param.param.unknownSwitch ? "UnknownSwitch" : "");
}

INSTANTIATE_TEST_SUITE_P(Height, HelpPaging, ::testing::Values(
    PagingCase{25, {13}, nullptr},                 // once, before "Beispiel1"
    PagingCase{50, {}, nullptr},                   // the help fits
    PagingCase{7, {1, 5, 7, 9, 11, 15}, nullptr},  // at once, then whenever 5 rows are reached
    PagingCase{3, AllTexts(), nullptr},            // before every text
    PagingCase{25, {13}, "/x"}),                   // refused switch: beep, help, message
    PagingName);

class HelpScreen : public E2eTest {};

// Output redirected while a key could come from the terminal: no pause.
TEST_F(HelpScreen, RedirectedOutputNeverPauses) {
  PtyOptions o = ptyOptions(3);
  o.stdoutPipe = true;
  PtySession s(b.command({b.sw("/?")}), o);
  ASSERT_TRUE(s.finish(b.timeoutMs())) << "waited for a key:\n" << s.piped();
  EXPECT_TRUE(s.exited());
  EXPECT_EQ(s.exitCode(), 0);
  std::string rest;
  ASSERT_TRUE(SplitStartup(b, s.piped(), rest));
  EXPECT_EQ(rest, b.redirected(b.helpScreen(b.defaultNames())));
}

// 21 lines; every entry has its "=" in column 13 and its continuation lines
// begin in column 16.
TEST_F(HelpScreen, LinesAndColumns) {
  const RunResult r = run({b.sw("/?")});
  ASSERT_TRUE(r.exited);
  std::string rest;
  ASSERT_TRUE(SplitStartup(b, r.out, rest));
  std::vector<std::string> lines = SplitCrLf(rest);
  ASSERT_EQ(lines.back(), "");  // after the last CR LF
  lines.pop_back();
  ASSERT_EQ(lines.size(), 21u) << rest;
  int entries = 0, continuations = 0;
  for (const std::string& line : lines) {
    if (line.rfind("Indatei ", 0) == 0 || (!line.empty() && line[0] == b.switchChar())) {
      ++entries;
      EXPECT_EQ(line.find('='), 12u) << line;
    } else if (line.rfind("               ", 0) == 0) {
      ++continuations;
      EXPECT_NE(line[15], ' ') << line;
    }
  }
  EXPECT_EQ(entries, 7);
  EXPECT_EQ(continuations, 6);
}

// Ctrl+C at the pause ends the program at once.
TEST_F(HelpScreen, CtrlCAtThePauseEndsTheProgram) {
  PtySession s(b.command({b.sw("/?")}), ptyOptions(3));
  ASSERT_TRUE(s.waitForText(kPrompt, 1, b.timeoutMs())) << s.screen().text();
  ASSERT_TRUE(s.waitForKeyReading(b.timeoutMs()));
  s.send("\x03");
  ASSERT_TRUE(s.finish(b.timeoutMs())) << "still running after Ctrl+C:\n" << s.screen().text();
  EXPECT_EQ(s.screen().text().find("Dieses Programm"), std::string::npos) << s.screen().text();
  if (!b.windows()) {
    EXPECT_EQ(s.settings().c_lflag & (ICANON | ECHO | ISIG), s.initialSettings().c_lflag & (ICANON | ECHO | ISIG))
        << "terminal mode not restored";
  }
}

}  // namespace
}  // namespace e2e
