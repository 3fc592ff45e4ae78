/*
 * Starts the program under test as a child process, collects everything it writes, and gives each
 * test a throwaway folder. RunRedirected forks, lets ExecChild set the environment, folder and
 * program in the child, then polls standard output and standard error until both reach end of file
 * and the child is reaped. At the deadline it kills the child's whole process group. TempFolder
 * makes a unique folder when constructed and deletes it with its contents when destroyed.
 */
#include "harness/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended, how long its streams may stay open (helpers
// of Wine that inherited them) before reading stops.
constexpr auto kDrainGrace = std::chrono::seconds(2);

// Close-on-exec keeps every pipe end that is not dup2'ed onto 0, 1 or 2 out of the executed
// program. A stray write end there would keep the parent from ever seeing end of file.
void Pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
}

// Reads what is there; false at end of file.
bool ReadSome(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, size_t(n));
      return true;
    }
    // On the non-blocking pipe, EAGAIN only means nothing for now; false comes from end of file
    // (0) or another error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

void ExecChild(const std::vector<std::string>& argv, const std::string& cwd,
               const Environment& env) {
  for (const auto& [key, value] : env) {
    if (value.empty()) ::unsetenv(key.c_str());
    else ::setenv(key.c_str(), value.c_str(), 1);
  }
  // A failed chdir or exec reports on the redirected standard error and exits with the shell's
  // codes 126 or 127, which the parent sees as an ordinary exit.
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
    std::perror("chdir");
    ::_exit(126);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  std::perror(args[0]);
  ::_exit(127);
}

RunResult RunRedirected(const std::vector<std::string>& argv, const RunOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  Pipe(outPipe);
  Pipe(errPipe);
  if (options.in != Stdin::Null) Pipe(inPipe);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::strerror(errno));
  if (pid == 0) {
    // A session of its own: no controlling terminal (no console for Wine, no
    // beep on the tester's terminal), and one process group to kill.
    ::setsid();
    // Stdin::Null reads /dev/null; the other two modes read the pipe.
    int in = options.in == Stdin::Null ? ::open("/dev/null", O_RDONLY) : inPipe[0];
    ::dup2(in, STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ExecChild(argv, options.cwd, options.env);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // For OpenPipe the parent keeps the write end until the child is reaped, so a read of standard
  // input blocks instead of seeing end of file. For Data it is closed right after the write.
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  if (options.in == Stdin::Data) {
    // Small inputs only: they fit into the pipe without blocking.
    ssize_t ignored = ::write(inPipe[1], options.input.data(), options.input.size());
    (void)ignored;
    ::close(inPipe[1]);
    inPipe[1] = -1;
  }
  ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

  RunResult result;
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
  Clock::time_point drainUntil = Clock::time_point::max();
  bool outOpen = true, errOpen = true, running = true;
  int status = 0;
  while (outOpen || errOpen || running) {
    // Once reaped, the streams get kDrainGrace more to reach end of file, since descendants may
    // still hold them open.
    if (running && ::waitpid(pid, &status, WNOHANG) == pid) {
      running = false;
      drainUntil = Clock::now() + kDrainGrace;
      if (inPipe[1] >= 0) {
        ::close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
    const auto now = Clock::now();
    // The negative pid reaches the whole group, which setsid made the child lead. drainUntil = now
    // stops reading at once.
    if (running && now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timedOut = true;
      running = false;
      drainUntil = now;
    }
    if (!running && now >= drainUntil) break;
    // poll skips a negative fd, so a stream at end of file is left out. The 20 ms wait bounds how
    // late a reap or the deadline is noticed.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    ::poll(fds, 2, 20);
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) outOpen = ReadSome(outPipe[0], result.out);
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) errOpen = ReadSome(errPipe[0], result.err);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  if (inPipe[1] >= 0) ::close(inPipe[1]);
  // A run killed at the deadline or ended by a signal keeps exited false and exitCode -1.
  if (!result.timedOut && WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX in place.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tw-e2e-XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error(std::strerror(errno));
  path_ = templ;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Tests may have taken permissions away; give them back so that removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so that no mode changes outside the folder. Errors go to ec only,
    // because an exception leaving a destructor ends the program.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::mkdir(const std::string& relative) const {
  const std::string p = *this / relative;
  std::filesystem::create_directories(p);
  return p;
}

std::string TempFolder::write(const std::string& relative, const std::string& bytes) const {
  const std::string p = *this / relative;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  // Binary mode keeps CR LF byte for byte; an existing file is overwritten.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

}  // namespace e2e
