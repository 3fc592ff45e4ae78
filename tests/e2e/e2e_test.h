// What the end-to-end cases share: the chosen build, a scoped temporary
// folder, runs of the program with redirected streams, and the exact check
// of everything after the start-up transcript.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness/build.h"
#include "harness/process.h"
#include "harness/pty_session.h"
#include "harness/transcript.h"

namespace e2e {

class E2eTest : public ::testing::Test {
 protected:
  const Build& b = TheBuild();
  TempFolder tmp;

  // Fills the placeholders of a case text: {tmp} the temporary folder as the
  // program sees it, {/} the folder separator, {sw} the switch character.
  std::string expand(std::string_view pattern) const {
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
      if (pattern.substr(i, 5) == "{tmp}") {
        out += b.path(tmp.path());
        i += 5;
      } else if (pattern.substr(i, 3) == "{/}") {
        out += b.separator();
        i += 3;
      } else if (pattern.substr(i, 4) == "{sw}") {
        out += b.switchChar();
        i += 4;
      } else {
        out += pattern[i++];
      }
    }
    return out;
  }

  // Case arguments: placeholders filled, a leading "/" in this build's notation.
  std::vector<std::string> arguments(const std::vector<std::string>& pattern) const {
    std::vector<std::string> args;
    for (const std::string& p : pattern) args.push_back(expand(b.sw(p)));
    return args;
  }

  RunResult run(const std::vector<std::string>& args, Stdin in = Stdin::OpenPipe,
                const std::string& cwd = {}, const std::string& programFile = {}) const {
    RunOptions o;
    o.cwd = cwd.empty() ? tmp.path() : cwd;
    o.in = in;
    o.env = b.environment();
    o.timeoutMs = b.timeoutMs();
    return RunRedirected(b.command(args, programFile), o);
  }

  PtyOptions ptyOptions(int rows, int cols = 120) const {
    PtyOptions o;
    o.rows = rows;
    o.cols = cols;
    o.cwd = tmp.path();
    o.env = b.environment();
    return o;
  }

  // The run ended by itself with the exit code of its outcome (`posixExit` on
  // POSIX, 0 on Windows), wrote nothing to standard error, began with the
  // start-up transcript and then wrote exactly `restUtf8` (in the encoding of
  // redirected output).
  void expectOutput(const RunResult& r, const std::string& restUtf8,
                    std::string_view programFile = {}, int posixExit = 0) const {
    ASSERT_FALSE(r.timedOut) << "the program hung; output so far:\n" << r.out;
    ASSERT_TRUE(r.exited) << "the program did not end by itself";
    EXPECT_EQ(r.exitCode, b.exitCode(posixExit));
    EXPECT_EQ(r.err, "") << "standard error must stay unwritten";
    std::string rest;
    ASSERT_TRUE(SplitStartup(b, r.out, rest, programFile));
    EXPECT_EQ(rest, b.redirected(restUtf8));
  }
};

}  // namespace e2e
