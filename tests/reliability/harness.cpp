/*
 * Runs the program under test as a child process and provides the file helpers and output checks
 * the reliability tests build on. Execute forks, sends stdout and stderr into pipes and polls them
 * until the child exits; at the deadline it kills the child's whole process group. RunTw builds
 * the command line from the fixture's search, replace and log files, and Fault adds the preload
 * variables for fault injection. Outcomes and Count parse the program's CR LF output, and
 * EndedCleanly compares the exit code with the code StatusShown derives from that output. Walk
 * visits trees through descriptors, so AllPaths, Temporaries and WorkFiles handle depths beyond
 * PATH_MAX.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace rel {

// Built once, on the first call, from the TW_PROGRAM macro.
const std::string& Program() {
  static const std::string p = TW_PROGRAM;
  return p;
}

const std::string& FaultLibrary() {
  static const std::string p = TW_FAULT_LIBRARY;
  return p;
}

const std::string& WindowsBuild() {
  static const std::string p = TW_WINDOWS_BUILD;
  return p;
}

// Long runs are on only when TW_LONG is exactly "1"; unset or any other value means off.
bool LongRun() {
  const char* v = std::getenv("TW_LONG");
  return v && std::strcmp(v, "1") == 0;
}

// Flushes at once, so the FIGURE line reaches the output before anything printed after it.
void Figure(const std::string& text) {
  std::printf("FIGURE %s\n", text.c_str());
  std::fflush(stdout);
}

namespace {

// Appends errno's text, so it must be called right after the failing call, before anything else
// changes errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// Reads one chunk per call. At end of file, or on an error other than EINTR, it closes the pipe
// and sets fd to -1. poll ignores negative descriptors, so that pipe drops out of the wait.
void Drain(int& fd, std::string& into) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, size_t(n));
  } else if (n == 0 || errno != EINTR) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

RunResult Execute(std::vector<std::string> argv, const RunOptions& o) {
  Environment env = o.env;
  // setpriv runs the program as nobody. The variables become arguments to env, so the child's own
  // setenv loop has nothing left to set.
  if (o.asNobody) {
    // setpriv cannot pass an environment on; env(1) after it can.
    std::vector<std::string> full = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env"};
    for (const auto& [k, v] : env) full.push_back(k + "=" + v);
    full.insert(full.end(), argv.begin(), argv.end());
    argv = std::move(full);
    env.clear();
  }
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the executed program. The dup2 copies are not
  // close-on-exec, so only stdout and stderr remain.
  Check(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe");
  pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(o.discardOutput ? null : out[1], 1);
    ::dup2(err[1], 2);
    // Exit 126 for a failed chdir and 127 for a failed exec, so the two failures can be told
    // apart.
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeoutMs);
  int status = 0;
  bool ended = false;
  // Helpers the program starts (Wine's server) may keep the pipes open, so
  // the end of the process, not the end of its output, ends the wait.
  while (!ended) {
    // On timeout, kills the group and then the child, and reaps it so no zombie remains. The
    // output gathered so far stays in r.
    if (std::chrono::steady_clock::now() > deadline) {
      r.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Polls for 20 ms at most, so the waitpid check below runs often even while the pipes are
    // quiet.
    int n = ::poll(p, 2, 20);
    if (n > 0) {
      if (p[0].revents) Drain(out[0], r.out);
      if (p[1].revents) Drain(err[0], r.err);
    }
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  // What is still buffered in the pipes.
  for (int* fd : {&out[0], &err[0]}) {
    // Reads what is left without blocking, since a helper that still holds a write end would make
    // a blocking read wait forever. Empty or end of file closes the descriptor.
    if (*fd < 0) continue;
    ::fcntl(*fd, F_SETFL, O_NONBLOCK);
    std::string& into = fd == &out[0] ? r.out : r.err;
    while (*fd >= 0) {
      char buf[65536];
      ssize_t n = ::read(*fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, size_t(n));
      } else {
        ::close(*fd);
        *fd = -1;
      }
    }
  }
  // A killed or signalled child leaves exited false and exitCode at its default.
  if (!r.timedOut && WIFEXITED(status)) {
    r.exited = true;
    r.exitCode = WEXITSTATUS(status);
  }
  return r;
}

// Starts a child with all three standard streams on /dev/null and returns without waiting; the
// caller must reap or kill the pid.
pid_t Spawn(const std::vector<std::string>& argv, const Environment& env) {
  pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto a : argv) args.push_back(::strdup(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

Environment Fault(const std::string& call, long nth, const std::string& err, const std::string& path,
                  const std::string& report, const std::string& action) {
  // With nth 0 the library counts matching calls and writes the total at exit, but fails none.
  return {{"LD_PRELOAD", FaultLibrary()}, {"TWF_CALL", call},   {"TWF_NTH", std::to_string(nth)},
          {"TWF_ERRNO", err},             {"TWF_PATH", path},   {"TWF_REPORT", report},
          {"TWF_ACTION", action}};
}

std::string MemoryFolder() {
  struct stat st;
  // /dev/shm is used only if it is a folder this process may write into.
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

// Checks every 5 ms until the report contains text or timeoutMs has passed. The file may not exist
// before the fault library writes its first line.
bool WaitForReport(const std::string& report, const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Exists(report) && ReadFile(report).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::usleep(5000);
  }
}

std::string Octal(mode_t mode) {
  char buf[16];
  // Octal digits without a leading zero: 0644 gives "644".
  std::snprintf(buf, sizeof buf, "%o", unsigned(mode));
  return buf;
}

TempDir::TempDir(const std::string& base) {
  std::string name = base + "/twrel.XXXXXX";
  // mkdtemp creates the folder with mode 0700. Widening it to 0755 lets other users, such as
  // nobody after OpenToNobody, reach into it.
  Check(::mkdtemp(name.data()) != nullptr, "mkdtemp in " + base);
  path_ = name;
  ::chmod(name.c_str(), 0755);
}

TempDir::~TempDir() {
  // rm walks with descriptors, so trees deeper than PATH_MAX go too.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("rm", "rm", "-rf", "--", path_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status;
  // Waits for rm, so the tree is gone before the next test begins. If fork fails, the tree stays.
  if (pid > 0) ::waitpid(pid, &status, 0);
}

void MakeDirs(const std::string& path, mode_t mode) {
  // Creates each prefix that ends before a slash, then the whole path, and ignores EEXIST; "/a/b"
  // tries "/a" and then "/a/b". Starting i at 1 skips the root slash.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + part);
    }
  }
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  // Creates the file as 0600 and applies the requested mode only after writing, so a read-only
  // mode such as 0444 cannot block the write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "create " + path);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A partial write continues from where it stopped, and EINTR retries.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      Fail("write " + path);
    }
    done += size_t(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  // Throws if the file cannot be opened or read; EINTR is retried.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0, "open " + path);
  std::string data;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      Fail("read " + path);
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat, so a dangling link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  Check(::stat(path.c_str(), &st) == 0, "stat " + path);
  // Follows links, and keeps only permission, set-id and sticky bits.
  return st.st_mode & 07777;
}

void Chown(const std::string& path, const char* user) {
  passwd* pw = ::getpwnam(user);
  Check(pw != nullptr, std::string("user ") + user);
  // lchown changes a link itself, not its target.
  Check(::lchown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0, "chown " + path);
}

bool IsRoot() { return ::geteuid() == 0; }

namespace {

// Visits every entry below the folder open as `dirFd`, with descriptors so
// that the depth is unlimited; links are not followed.
void Walk(int dirFd, const std::string& prefix,
          const std::function<void(const std::string& path, const std::string& name)>& visit) {
  // closedir later closes the descriptor that fdopendir took over. On failure it must be closed
  // here.
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = prefix + "/" + e->d_name;
    // Each entry is visited before its folder is entered, so a parent comes before its contents.
    visit(path, e->d_name);
    struct stat st;
    // AT_SYMLINK_NOFOLLOW and O_NOFOLLOW keep links to folders from being entered, so link cycles
    // cannot recurse forever.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      // Each level holds one descriptor open, so the depth is bounded by the open-file limit, not
      // by PATH_MAX.
      if (sub >= 0) Walk(sub, path, visit);
    }
  }
  ::closedir(d);
}

}  // namespace

std::vector<std::string> Temporaries(const std::string& root) {
  std::vector<std::string> found;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return found;
  Walk(fd, root, [&](const std::string& path, const std::string& name) {
    // Matches .twtmp anywhere in the name. A missing root gives an empty list.
    if (name.find(".twtmp") != std::string::npos) found.push_back(path);
  });
  return found;
}

std::vector<std::string> WorkFiles(const std::string& root) {
  std::vector<std::string> found;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return found;
  Walk(fd, root, [&](const std::string& path, const std::string& name) {
    // Also matches names that begin with ".twjournal."; rfind from position 0 tests for a prefix.
    if (name.find(".twtmp") != std::string::npos || name.rfind(".twjournal.", 0) == 0) found.push_back(path);
  });
  return found;
}

std::vector<std::string> AllPaths(const std::string& root) {
  std::vector<std::string> found;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return found;
  Walk(fd, root, [&](const std::string& path, const std::string&) { found.push_back(path); });
  return found;
}

// Splits the output on CR LF. A line that starts with the prefix yields the path between the
// prefix and the closing quote, ellipsis and a known outcome; a line without a known tail maps its
// whole rest to an empty outcome, so unexpected lines still show up. Example: prefix +
// "/w/a.txt\"..." + kChanged gives {"/w/a.txt": [kChanged]}.
std::map<std::string, std::vector<std::string>> Outcomes(const std::string& out) {
  static const std::string prefix = "Bearbeite: \"";
  std::map<std::string, std::vector<std::string>> result;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find("\r\n", start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    // Moves past size() when the last line has no CR LF, which ends the loop.
    start = end + 2;
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string outcome;
    std::string path;
    // All four tails are tried; if several match, the later one in this order wins.
    for (const std::string* o : {&kChanged, &kLeft, &kReadError, &kWriteError}) {
      std::string tail = "\"..." + *o;
      if (line.size() >= prefix.size() + tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        outcome = *o;
        path = line.substr(prefix.size(), line.size() - prefix.size() - tail.size());
      }
    }
    if (outcome.empty()) path = line.substr(prefix.size());
    result[path].push_back(outcome);
  }
  return result;
}

size_t Count(const std::string& out, const std::string& text) {
  size_t n = 0;
  // Counts non-overlapping matches: the search resumes after each one, so Count("aaa", "aa") is 1.
  for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + text.size())) ++n;
  return n;
}

::testing::AssertionResult Holds(const std::string& path, const std::string& expected) {
  const std::string actual = ReadFile(path);
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Shows up to 24 bytes from that offset: printable ASCII as is and other bytes as \xNN.
  auto around = [at](const std::string& s) {
    std::string part = s.substr(at, 24);
    std::string shown;
    for (unsigned char c : part) {
      char buf[8];
      std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
      shown += buf;
    }
    return shown;
  };
  return ::testing::AssertionFailure() << path << " holds " << actual.size() << " bytes, expected " << expected.size()
                                       << "; first difference at offset " << at << ": \"" << around(actual)
                                       << "\" instead of \"" << around(expected) << "\"";
}

int StatusShown(const std::string& out) {
  if (out.empty()) return 0;  // discarded: such runs are meant to succeed
  // Exit 2 if any read error, write error or failed-creation message appears; otherwise 0 if the
  // search line appears, else 1.
  if (Count(out, kReadError) + Count(out, kWriteError) + Count(out, "konnte nicht erstellt werden!") > 0) return 2;
  return Count(out, "Suche Dateien...") > 0 ? 0 : 1;
}

::testing::AssertionResult EndedCleanly(const RunResult& r) {
  // Checks run in order, so a hang is reported as a hang, not as a wrong exit code.
  if (r.timedOut) return ::testing::AssertionFailure() << "the program hung; output so far:\n" << r.out;
  if (!r.exited) return ::testing::AssertionFailure() << "the program did not end by itself; output:\n" << r.out;
  // The exit code must match what the output implies, so a wrong code with correct output still
  // fails.
  if (r.exitCode != StatusShown(r.out))
    return ::testing::AssertionFailure() << "exit code " << r.exitCode << " after this output:\n" << r.out;
  if (!r.err.empty()) return ::testing::AssertionFailure() << "standard error: " << r.err;
  return ::testing::AssertionSuccess();
}

// Each test gets a new temporary folder and work folder. The search and replace files hold foo and
// bar, with no line break.
ProgramTest::ProgramTest(const std::string& base) : tmp(base) {
  MakeDirs(work);
  WriteFile(tmp / "Suchen.txt", "foo");
  WriteFile(tmp / "Ersetzen.txt", "bar");
}

RunResult ProgramTest::RunTw(const std::string& mask, const std::vector<std::string>& extra,
                             const RunOptions& options) const {
  // The mask is joined to work as a single argument. The extra options come before -S, -E and -L.
  std::vector<std::string> argv = {Program(), work + "/" + mask};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("-S:" + tmp / "Suchen.txt");
  argv.push_back("-E:" + tmp / "Ersetzen.txt");
  argv.push_back("-L:" + logFile);
  return Execute(argv, options);
}

void ProgramTest::OpenToNobody() const {
  // Only these two folders change owner; files already created inside keep their owner.
  Chown(tmp.path(), "nobody");
  Chown(work, "nobody");
}

}  // namespace rel
