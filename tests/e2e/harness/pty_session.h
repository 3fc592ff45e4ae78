// Runs a program on a pseudo-terminal of a chosen size, like a user at a
// console window: keys are sent as bytes, everything written is collected
// and rendered by the terminal model. Every wait has a deadline; a program
// still running when the session ends is killed.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness/process.h"
#include "harness/terminal.h"

namespace e2e {

struct PtyOptions {
  int rows = 25;
  int cols = 120;
  std::string cwd;
  Environment env;
  // Standard input an open, empty pipe instead of the terminal.
  bool stdinPipe = false;
  // Standard output a pipe instead of the terminal (read with piped()).
  bool stdoutPipe = false;
};

class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const PtyOptions& options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until the rendered text holds `utf8` at least `count` times.
  bool waitForText(std::string_view utf8, int count, int timeoutMs);
  // Waits until the terminal no longer reads lines (canonical mode off), so
  // a key sent now reaches the program as a key and is not echoed.
  bool waitForKeyReading(int timeoutMs);
  // True when no new byte arrives for quietMs while the program keeps running.
  bool staysQuiet(int quietMs);
  void send(std::string_view bytes);

  // Waits for the program's end and its last output; false on timeout (the
  // program is then killed).
  bool finish(int timeoutMs);
  bool running();
  bool exited() const { return exited_; }
  int exitCode() const { return exitCode_; }
  bool signaled() const { return signaled_; }

  const std::string& raw() const { return raw_; }
  const std::string& piped() const { return piped_; }
  Terminal screen() const;
  std::vector<std::string> lines() const { return screen().lines(); }
  // The terminal's settings now (local-mode flags show canonical mode and echo).
  termios settings() const;
  // The settings the terminal had before the program started.
  const termios& initialSettings() const { return initial_; }

 private:
  // Reads what arrives within waitMs; true when anything arrived.
  bool pump(int waitMs);
  void reap(bool block);

  int rows_, cols_;
  int master_ = -1;
  int outPipe_ = -1;
  pid_t pid_ = -1;
  int inPipeWrite_ = -1;
  bool exited_ = false, signaled_ = false, reaped_ = false, masterEof_ = false;
  int exitCode_ = -1;
  termios initial_{};
  std::string raw_, piped_;
};

}  // namespace e2e
