/*
 * Runs the program on a pseudo-terminal so that tests can watch its screen, type keys and see when
 * it reads single keys. The constructor forks a child whose controlling terminal and standard
 * streams are the slave side, with pipes optionally replacing standard input or output, while the
 * parent keeps the master. pump moves what the master and the output pipe yield into raw_ and
 * piped_. The waiting methods loop over pump and running(), which reaps the child once and records
 * how it ended.
 */
#include "harness/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  // Searching resumes after each match, so "aa" is counted once in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, const PtyOptions& options)
    : rows_(options.rows), cols_(options.cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (options.stdinPipe && ::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.stdoutPipe && ::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  int slave = -1;
  // The window size is set before the fork, so the program's first query already sees rows and
  // cols.
  if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error(std::strerror(errno));
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::tcgetattr(slave, &initial_);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::strerror(errno));
  if (pid_ == 0) {
    // A new session with the terminal as its controlling terminal and
    // standard streams; then the redirections asked for.
    ::login_tty(slave);
    // login_tty has already made the slave standard input and output, so these dup2 calls must
    // come after it to replace them.
    if (options.stdinPipe) ::dup2(inPipe[0], STDIN_FILENO);
    if (options.stdoutPipe) ::dup2(outPipe[1], STDOUT_FILENO);
    ExecChild(argv, options.cwd, options.env);
  }
  ::close(slave);
  if (options.stdinPipe) {
    ::close(inPipe[0]);
    inPipeWrite_ = inPipe[1];
  }
  if (options.stdoutPipe) {
    ::close(outPipe[1]);
    outPipe_ = outPipe[0];
    ::fcntl(outPipe_, F_SETFL, O_NONBLOCK);
  }
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtySession::~PtySession() {
  // login_tty started a new session, so the child leads a group and -pid_ also ends its
  // descendants; the blocking reap leaves no zombie.
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (outPipe_ >= 0) ::close(outPipe_);
  if (inPipeWrite_ >= 0) ::close(inPipeWrite_);
}

void PtySession::reap(bool block) {
  if (reaped_) return;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  // While the child runs, the non-blocking wait returns 0 and nothing is recorded.
  if (r != pid_) return;
  reaped_ = true;
  if (WIFEXITED(status)) {
    exited_ = true;
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    signaled_ = true;
  }
}

bool PtySession::running() {
  reap(false);
  return !reaped_;
}

bool PtySession::pump(int waitMs) {
  // A master already at end of file and a closed pipe are passed as -1, which poll ignores; a
  // hung-up master would otherwise wake poll at once every time.
  pollfd fds[2] = {{masterEof_ ? -1 : master_, POLLIN, 0}, {outPipe_, POLLIN, 0}};
  if (::poll(fds, 2, waitMs) <= 0) return false;
  bool got = false;
  char buf[4096];
  if (fds[0].revents) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      raw_.append(buf, size_t(n));
      got = true;
    } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      masterEof_ = true;  // EIO: every slave side is closed
    }
  }
  if (outPipe_ >= 0 && fds[1].revents) {
    ssize_t n = ::read(outPipe_, buf, sizeof buf);
    if (n > 0) {
      piped_.append(buf, size_t(n));
      got = true;
    } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      ::close(outPipe_);
      outPipe_ = -1;
    }
  }
  return got;
}

// Each call replays every byte read so far into a new Terminal, so its cost grows with the output.
Terminal PtySession::screen() const {
  Terminal t(rows_, cols_);
  t.feed(raw_);
  return t;
}

bool PtySession::waitForText(std::string_view utf8, int count, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Only the terminal's screen is searched, not piped_.
    if (Count(screen().text(), utf8) >= size_t(count)) return true;
    if (Clock::now() >= deadline) return false;
    // With no data, the child gone and the master at end of file, the screen can no longer change,
    // so the answer is decided without waiting for the deadline.
    if (!pump(20) && !running() && masterEof_) return Count(screen().text(), utf8) >= size_t(count);
  }
}

termios PtySession::settings() const {
  termios t{};
  ::tcgetattr(master_, &t);
  return t;
}

bool PtySession::waitForKeyReading(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A cleared ICANON means the program left line mode to read single keys; pumping meanwhile keeps
  // its output from filling the terminal.
  while ((settings().c_lflag & ICANON) != 0) {
    if (Clock::now() >= deadline || !running()) return false;
    pump(5);
  }
  return true;
}

bool PtySession::staysQuiet(int quietMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(quietMs);
  // Any byte on either stream, or the program ending, makes the result false.
  const size_t before = raw_.size() + piped_.size();
  while (Clock::now() < end) pump(10);
  return raw_.size() + piped_.size() == before && running();
}

void PtySession::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    // When the terminal is full, reading the program's output lets it go on to read input, so
    // neither side waits on the other. Other errors drop the remaining bytes silently.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pump(5);
      continue;
    }
    if (n < 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

bool PtySession::finish(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    // The group and the child are killed and reaped, and false reports that the program did not
    // end by itself.
    if (Clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      reap(true);
      return false;
    }
    pump(20);
  }
  // The last output, until the terminal and the pipe are closed (helpers of
  // Wine may keep them a moment longer).
  const auto drainEnd = std::min(deadline, Clock::now() + std::chrono::seconds(2));
  while ((!masterEof_ || outPipe_ >= 0) && Clock::now() < drainEnd) pump(20);
  // The drain lasts at most two seconds and never past the deadline, and true is returned even if
  // the master or pipe is still open.
  return true;
}

}  // namespace e2e
