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

class Output : public RunTest {
 protected:
  // Files d/<long name><000..count-1>.txt holding the search text; long
  // names make long lines, so that one page of pipe holds few of them.
  std::vector<std::string> manyFiles(int count) const {
    const std::string stem(110, 'n');
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03d", i);
      names.push_back("d/" + stem + number + ".txt");
      tmp.write(names.back(), "alt\r\n");
    }
    return names;
  }

  // Starts the program copy on d/*.txt with standard output on a pipe of
  // one page (4096 bytes); returns the pid and the pipe's reading end.
  pid_t startOnSmallPipe(int& readEnd) const {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETPIPE_SZ, 4096) <= 0) return -1;
    const std::vector<std::string> argv = b.command({b.path(tmp / "d") + b.separator() + "*.txt"}, prog);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(fds[1], 1);
      ::dup2(null, 2);
      ExecChild(argv, tmp.path(), b.environment());
    }
    ::close(fds[1]);
    readEnd = fds[0];
    return pid;
  }

  // Reads from the pipe into `out` until `stop` says so or the pipe ends;
  // false at the deadline.
  template <typename Stop>
  bool readUntil(int fd, std::string& out, Stop stop) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.timeoutMs());
    while (!stop(out)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return true;
      out.append(buf, size_t(n));
    }
    return true;
  }

  // Waits for the end; the status of waitpid, or -1 when it had to be killed.
  int finish(pid_t pid) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.timeoutMs());
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      ::usleep(20000);
    }
    return status;
  }
};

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
  const std::vector<std::string> names = manyFiles(100);
  const std::string first = b.redirected(line(names.front(), "Verändert!"));
  const std::string last = tmp / names.back();
  int fd = -1;
  const pid_t pid = startOnSmallPipe(fd);
  ASSERT_GT(pid, 0);

  std::string out;
  const bool read = readUntil(fd, out, [&](const std::string& o) { return o.find(first) != std::string::npos; });
  const bool lastUntouchedAtFirstLine = ReadBytes(last) == "alt\r\n";
  const bool drained = readUntil(fd, out, [](const std::string&) { return false; });
  ::close(fd);
  const int status = finish(pid);

  ASSERT_TRUE(read && drained && status >= 0) << "hung; output so far:\n" << out;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(lastUntouchedAtFirstLine) << "the first file's line came only after the last file was changed";
  std::string lines;
  for (const std::string& name : names) lines += line(name, "Verändert!");
  std::string rest;
  ASSERT_TRUE(SplitStartup(b, out, rest, prog));
  EXPECT_EQ(rest, b.redirected(opening(at("d/*.txt")) + "\r\n" + lines +
                               closing("Von 100 Dateien wurden 0 nicht geändert!")));
  EXPECT_EQ(ReadBytes(last), "neu\r\n");
}

// The reader goes away after the first file's line: the next line the
// program writes fails, and that ends the run at once instead of working
// through the remaining files unseen.
TEST_F(Output, ReaderThatGoesAwayEndsTheRun) {
  install("alt", "neu");
  const std::vector<std::string> names = manyFiles(100);
  const std::string first = b.redirected(line(names.front(), "Verändert!"));
  int fd = -1;
  const pid_t pid = startOnSmallPipe(fd);
  ASSERT_GT(pid, 0);

  std::string out;
  const bool read = readUntil(fd, out, [&](const std::string& o) { return o.find(first) != std::string::npos; });
  ::close(fd);
  const int status = finish(pid);

  ASSERT_TRUE(read && status >= 0) << "hung; output so far:\n" << out;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
  // The failure report (which cannot be written either): the run ended
  // there, not at a file.
  EXPECT_EQ(WEXITSTATUS(status), b.exitCode(1));
  EXPECT_EQ(ReadBytes(tmp / names.back()), "alt\r\n") << "the run went on after its output was gone";
  EXPECT_FALSE(std::filesystem::exists(logFile())) << "the run went on to its log file";
}

}  // namespace
}  // namespace e2e
