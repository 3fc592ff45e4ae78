// The console layer's key routines, driven through kon_probe on a real
// terminal (keys sent as bytes), with standard input that is no terminal,
// and on Windows with input records put straight into the console queue.
#include <string>
#include <vector>

#include "e2e_test.h"

namespace e2e {
namespace {

template <class Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// The non-empty lines of the probe's terminal output.
std::vector<std::string> ProbeLines(const PtySession& s) {
  std::vector<std::string> out;
  for (const std::string& line : s.lines())
    if (!line.empty()) out.push_back(line);
  return out;
}

class KonsoleKeys : public E2eTest {
 protected:
  // Starts the probe on a terminal; once it is reading keys, sends `keys`.
  void runWithKeys(const std::vector<std::string>& steps, const std::string& keys,
                   const std::vector<std::string>& expected) {
    PtySession s(b.probeCommand(steps), ptyOptions(25));
    if (!keys.empty()) {
      ASSERT_TRUE(s.waitForText("ready", 1, b.timeoutMs())) << s.screen().text();
      ASSERT_TRUE(s.waitForKeyReading(b.timeoutMs())) << s.screen().text();
      s.send(keys);
    }
    ASSERT_TRUE(s.finish(b.timeoutMs())) << "hangs:\n" << s.screen().text();
    EXPECT_EQ(s.exitCode(), 0) << "terminal output: " << ::testing::PrintToString(s.raw());
    EXPECT_EQ(ProbeLines(s), expected) << "terminal output: " << ::testing::PrintToString(s.raw());
  }
};

struct KeyCase {
  const char* name;
  const char* bytes;
  int code;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ReadKey : public KonsoleKeys, public ::testing::WithParamInterface<KeyCase> {};

// KonReadKey returns the key's character and consumes the key: nothing is
// left for KonEscPressed or KonKeyPressed afterwards.
TEST_P(ReadKey, ReturnsTheCharacterAndConsumesTheKey) {
  const KeyCase& c = GetParam();
  runWithKeys({"say:ready", "readkey", "esc", "pending"}, c.bytes,
              {"ready", "readkey=" + std::to_string(c.code), "esc=0", "pending=0"});
}

INSTANTIATE_TEST_SUITE_P(Keys, ReadKey, ::testing::Values(
    KeyCase{"Letter", "a", 97},
    KeyCase{"Enter", "\r", 13},
    KeyCase{"Esc", "\x1b", 27},
    KeyCase{"Umlaut", "\xc3\xa4", 0xE4},
    // Arrow keys (CSI and SS3 forms) yield no character and are passed over.
    KeyCase{"ArrowsSkipped", "\x1b[A\x1bOBb", 98}),
    NameOf<KeyCase>);

// An empty queue: both queries answer false at once.
TEST_F(KonsoleKeys, EmptyQueueAnswersAtOnce) {
  runWithKeys({"pending", "esc", "pending"}, "", {"pending=0", "esc=0", "pending=0"});
}

// Polling for Esc, as the folder walk does: an arrow key is no Esc; the Esc
// key pressed later is seen. On Windows its key-up stays queued behind it.
TEST_F(KonsoleKeys, EscPollingSkipsArrowsAndSeesEsc) {
  PtySession s(b.probeCommand({"say:ready", "sleep:300", "esc", "say:armed", "escwait", "pending"}),
               ptyOptions(25));
  ASSERT_TRUE(s.waitForText("ready", 1, b.timeoutMs())) << s.screen().text();
  s.send("\x1b[A");
  ASSERT_TRUE(s.waitForText("armed", 1, b.timeoutMs())) << s.screen().text();
  s.send("\x1b");
  ASSERT_TRUE(s.finish(b.timeoutMs())) << "hangs:\n" << s.screen().text();
  // While the terminal still reads lines an early key may be echoed, so the
  // results are looked for, not the whole screen compared.
  const std::string text = s.screen().text();
  EXPECT_NE(text.find("esc=0"), std::string::npos) << text;
  EXPECT_NE(text.find("escwait=1"), std::string::npos) << text;
  EXPECT_NE(text.find(b.windows() ? "pending=1" : "pending=0"), std::string::npos) << text;
}

// Standard input that is no terminal: no key is pending, Esc is never seen,
// and the key wait returns Enter at once, however the output goes.
TEST_F(KonsoleKeys, InputThatIsNoTerminalNeverBlocks) {
  for (Stdin in : {Stdin::Null, Stdin::OpenPipe}) {
    SCOPED_TRACE(in == Stdin::Null ? "/dev/null" : "open pipe");
    RunOptions o;
    o.in = in;
    o.env = b.environment();
    o.timeoutMs = b.timeoutMs();
    const RunResult r = RunRedirected(b.probeCommand({"readkey", "pending", "esc", "window"}), o);
    ASSERT_FALSE(r.timedOut) << "blocked";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "readkey=13\r\npending=0\r\nesc=0\r\nwindow=1 0\r\n");
  }
  PtyOptions o = ptyOptions(25);
  o.stdinPipe = true;
  PtySession s(b.probeCommand({"readkey", "pending", "esc"}), o);
  ASSERT_TRUE(s.finish(b.timeoutMs())) << "blocked with output on a terminal:\n" << s.screen().text();
  EXPECT_EQ(ProbeLines(s), (std::vector<std::string>{"readkey=13", "pending=0", "esc=0"}));
}

// Windows: records put straight into the console input queue, including key
// events a terminal cannot send (Shift, key-ups, mouse).
struct QueueCase {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> expected;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class ConsoleQueue : public KonsoleKeys, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(ConsoleQueue, Records) {
  const QueueCase& c = GetParam();
  runWithKeys(c.steps, "", c.expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, ConsoleQueue, ::testing::Values(
    // Shift and a mouse move yield no character; the key-up of "a" stays.
    QueueCase{"ShiftThenA", {"inject:Shift+,mouse,Shift-,a+,a-", "readkey", "queue"},
              {"inject=1", "readkey=97", "queue=1 a-"}},
    // Esc read by the key wait is gone for the Esc poll, which eats the key-up.
    QueueCase{"EscConsumedByReadKey", {"inject:Esc+,Esc-", "readkey", "esc", "queue"},
              {"inject=1", "readkey=27", "esc=0", "queue=0"}},
    // Wine reports Esc with character 0; it is still Esc.
    QueueCase{"EscWithoutCharacter", {"inject:Esc0+,Esc0-", "readkey", "queue"},
              {"inject=1", "readkey=27", "queue=1 Esc-"}},
    QueueCase{"EscPollStopsAtEscDown", {"inject:X+,X-,Esc+,Esc-", "esc", "queue"},
              {"inject=1", "esc=1", "queue=1 Esc-"}},
    QueueCase{"EscKeyUpAloneIsNoEsc", {"inject:Esc-", "esc", "queue"}, {"inject=1", "esc=0", "queue=0"}},
    // Any event counts as pending, and the query reads nothing.
    QueueCase{"MouseIsPendingInput", {"inject:mouse", "pending", "queue", "esc", "queue"},
              {"inject=1", "pending=1", "queue=1 mouse", "esc=0", "queue=0"}},
    QueueCase{"EmptyQueue", {"queue", "pending", "esc"}, {"queue=0", "pending=0", "esc=0"}}),
    NameOf<QueueCase>);

}  // namespace
}  // namespace e2e
