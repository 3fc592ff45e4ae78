// Runs a program as a process with redirected standard streams, with a
// deadline so that a hang fails the test instead of blocking the run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Environment = std::vector<std::pair<std::string, std::string>>;

enum class Stdin {
  Null,      // /dev/null
  OpenPipe,  // a pipe that stays open and empty until the program ends
  Data,      // a pipe carrying RunOptions::input, then closed
};

struct RunOptions {
  std::string cwd;       // empty: the test's current folder
  Stdin in = Stdin::OpenPipe;
  std::string input;     // for Stdin::Data
  Environment env;       // set (empty value: unset) on top of the test's environment
  int timeoutMs = 20000;
};

struct RunResult {
  bool exited = false;    // ended by itself (not killed, not timed out)
  int exitCode = -1;      // when exited
  bool timedOut = false;  // killed at the deadline
  std::string out;        // every byte of standard output
  std::string err;        // every byte of standard error
};

// Runs argv[0] (looked up in PATH) in a session of its own, without a
// controlling terminal.
RunResult RunRedirected(const std::vector<std::string>& argv, const RunOptions& options);

// In a forked child: applies the environment and folder, then executes argv;
// never returns.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::string& cwd,
                            const Environment& env);

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at scope end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Creates a folder (with parents) or a file with the given bytes; returns its path.
  std::string mkdir(const std::string& relative) const;
  std::string write(const std::string& relative, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace e2e
