// A run on a terminal ended by Ctrl+C (and the other ending signals) while a
// temporary file is being written or while a key is awaited: the terminal
// gets its mode back, no temporary file remains, the original is intact.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace rel {
namespace {

// The program with the slave side of a new pseudo-terminal as its controlling
// terminal and all three standard streams.
class PtyProgram {
 public:
  PtyProgram(const std::vector<std::string>& argv, const Environment& env) {
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 120;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    ::tcgetattr(slave_, &before_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::close(slave_);
      rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(::strdup(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  pid_t pid() const { return pid_; }
  const termios& before() const { return before_; }
  termios Now() const {
    termios t;
    ::tcgetattr(slave_, &t);
    return t;
  }
  void Type(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

  // Collects output until it holds the text; false at the deadline.
  bool WaitFor(const std::string& text, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Drain(50);
    }
    return true;
  }
  // Waits for the end; the status of waitpid.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      Drain(20);
    }
    reaped_ = true;
    return status;
  }
  const std::string& output() const { return output_; }

 private:
  void Drain(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) output_.append(buf, size_t(n));
    }
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string output_;
};

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Ending {
  const char* name;
  const char* typed;  // bytes typed on the terminal, or empty
  int sent;           // a signal sent with kill(2) instead, or 0
  int expected;       // the signal that must end the process
  bool atKeyWait;     // after "Schreibfehler! (Taste)..." instead of mid-write
  mode_t mode;        // of the file being rewritten
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

const Ending kEndings[] = {
    {"CtrlCMidWrite", "\x03", 0, SIGINT, false, 0640},
    {"CtrlCMidWriteOfAWriteProtectedFile", "\x03", 0, SIGINT, false, 0444},
    {"CtrlBackslashMidWrite", "\x1c", 0, SIGQUIT, false, 0640},
    {"SigtermMidWrite", "", SIGTERM, SIGTERM, false, 0400},
    {"SighupMidWrite", "", SIGHUP, SIGHUP, false, 0640},
    {"CtrlCAtTheKeyWait", "\x03", 0, SIGINT, true, 0444},
};

class Interrupt : public ProgramTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(Interrupt, RestoresTheTerminalAndLeavesNoTemporaryFile) {
  const Ending& e = GetParam();
  const std::string a = work + "/a.txt", b = work + "/b.txt", report = tmp / "report";
  const std::string oldA = "eins foo zwei\r\n";
  WriteFile(a, oldA, e.mode);
  WriteFile(b, "foo\r\n");
  // Mid-write: the first write into a's temporary file stops until the end
  // comes. At the key wait: that write fails, and the error waits for a key.
  const Environment env = Fault("pwrite", 1, "ENOSPC", "/.a.txt.", report, e.atKeyWait ? "fail" : "stall");
  PtyProgram p({Program(), work + "/*.txt", "-S:" + tmp / "Suchen.txt", "-E:" + tmp / "Ersetzen.txt",
                "-L:" + logFile},
               env);
  if (e.atKeyWait) {
    ASSERT_TRUE(p.WaitFor(kWriteError)) << p.output();
  } else {
    ASSERT_TRUE(WaitForReport(report, "stalled")) << p.output();
    // b's temporary may have been written ahead as well.
    bool underWay = false;
    for (const std::string& t : Temporaries(tmp.path())) underWay |= t.find("/.a.txt.") != std::string::npos;
    ASSERT_TRUE(underWay) << "the rewrite should be under way";
  }
  ASSERT_FALSE(p.Now().c_lflag & ICANON) << "keys are read without canonical mode during the walk";

  if (e.sent)
    ::kill(p.pid(), e.sent);
  else
    p.Type(e.typed);
  const int status = p.Wait();

  ASSERT_TRUE(WIFSIGNALED(status)) << "the process should end as the signal does; output:\n" << p.output();
  EXPECT_EQ(WTERMSIG(status), e.expected);
  EXPECT_TRUE(SameMode(p.Now(), p.before())) << "the terminal mode was not restored";
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(a), oldA);
  EXPECT_EQ(Octal(ModeOf(a)), Octal(e.mode)) << "the permission bits were not put back";
  EXPECT_EQ(ReadFile(b), "foo\r\n") << "the walk must not go on after the signal";
}

INSTANTIATE_TEST_SUITE_P(Endings, Interrupt, ::testing::ValuesIn(kEndings),
                         [](const auto& p) { return std::string(p.param.name); });

class TranscriptOnSignal : public ProgramTest {};

// Standard output on a file: SIGTERM while the third file is being opened
// leaves the transcript of the two files before it, each line whole (the
// output is written out at every line end, not held back in a buffer).
TEST_F(TranscriptOnSignal, SigtermKeepsTheLinesOfTheFilesDone) {
  for (const char* name : {"a1.txt", "a2.txt", "a3.txt"}) WriteFile(work + "/" + name, "foo\r\n");
  const std::string report = tmp / "report.txt";
  const std::string transcript = tmp / "transcript.txt";
  const Environment env = Fault("open", 1, "EIO", "a3.txt", report, "stall");
  const std::vector<std::string> argv = {Program(), work + "/*.txt", "-S:" + tmp / "Suchen.txt",
                                         "-E:" + tmp / "Ersetzen.txt", "-L:" + logFile};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    const int out = ::open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const bool stalled = WaitForReport(report, "stalled");
  // a3 may be opened ahead of the others: the signal comes once they are done.
  const std::string a1 = "Bearbeite: \"" + work + "/a1.txt\"...Verändert!\r\n";
  const std::string a2 = "Bearbeite: \"" + work + "/a2.txt\"...Verändert!\r\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(transcript).find(a2) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(stalled) << ReadFile(transcript);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;

  const std::string out = ReadFile(transcript);
  EXPECT_NE(out.find("Suche Dateien...\r\n" + a1 + a2), std::string::npos) << out;
  EXPECT_EQ(ReadFile(work + "/a3.txt"), "foo\r\n");
}

}  // namespace
}  // namespace rel
