// Redirected output: written out at every line end, so that a reader of a
// pipe follows the run while it works, and a standard output that cannot be
// written ends the run before any file is touched.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace e2e {
namespace {

class Output : public RunTest {};

// Standard output on /dev/full: the first line of the banner cannot be
// written, so the run ends at once (not begun) and no file is touched: no
// rewrite, no log file.
TEST_F(Output, StandardOutputThatCannotBeWrittenTouchesNothing) {
  install("alt", "neu");
  const std::string a = tmp.write("d/a.txt", "alt\r\n");
  SetOldTime(a);
  std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  for (const std::string& arg : b.command({b.path(tmp / "d") + b.separator() + "*.txt"}, prog))
    argv.push_back(arg);
  RunOptions o;
  o.cwd = tmp.path();
  o.env = b.environment();
  o.timeoutMs = b.timeoutMs();

  const RunResult r = RunRedirected(argv, o);

  ASSERT_TRUE(r.exited) << r.out << r.err;
  EXPECT_EQ(r.exitCode, b.exitCode(1));
  EXPECT_EQ(ReadBytes(a), "alt\r\n");
  EXPECT_TRUE(HasOldTime(a)) << "the file was written";
  EXPECT_FALSE(std::filesystem::exists(logFile())) << "the log file was written";
}

// Standard output on a pipe of one page that the test reads: the line of the
// first file arrives while the last of many files is still untouched. The
// pipe holds back the program once a page of lines is unread, so it cannot
// have run far ahead; output held back until the end would come only after
// the last file was changed.
TEST_F(Output, PipeReaderSeesEachLineWhileTheRunGoesOn) {
  install("alt", "neu");
  constexpr int kFiles = 100;
  const std::string stem(110, 'n');
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    names.push_back("d/" + stem + number + ".txt");
    tmp.write(names.back(), "alt\r\n");
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  const std::vector<std::string> argv = b.command({b.path(tmp / "d") + b.separator() + "*.txt"}, prog);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(fds[1], 1);
    ::dup2(null, 2);
    ExecChild(argv, tmp.path(), b.environment());
  }
  ::close(fds[1]);

  const std::string first = line(names.front(), "Verändert!");
  const std::string last = tmp / names.back();
  std::string out;
  bool lastUntouchedAtFirstLine = false, seenFirst = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.timeoutMs());
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
    if (!seenFirst && out.find(b.redirected(first)) != std::string::npos) {
      seenFirst = true;
      lastUntouchedAtFirstLine = ReadBytes(last) == "alt\r\n";
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  ASSERT_TRUE(WIFEXITED(status)) << "hung or killed; output so far:\n" << out;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(seenFirst) << out;
  EXPECT_TRUE(lastUntouchedAtFirstLine) << "the first file's line came only after the last file was changed";
  std::string lines;
  for (const std::string& name : names) lines += line(name, "Verändert!");
  std::string rest;
  ASSERT_TRUE(SplitStartup(b, out, rest, prog));
  EXPECT_EQ(rest, b.redirected(opening(at("d/*.txt")) + "\r\n" + lines +
                               closing("Von 100 Dateien wurden 0 nicht geändert!")));
  EXPECT_EQ(ReadBytes(last), "neu\r\n");
}

}  // namespace
}  // namespace e2e
