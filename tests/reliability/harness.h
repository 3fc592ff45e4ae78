// What the reliability cases share: running the program as a process (with a
// deadline, optionally as an unprivileged user or with the fault library
// preloaded), scoped folder trees, and the checks that every case repeats.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace rel {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Paths of the programs under test, fixed at build time.
const std::string& Program();        // the POSIX build
const std::string& FaultLibrary();   // the preload library
const std::string& WindowsBuild();   // folder of the Windows build; empty when not given

// True for the long forms (environment TW_LONG=1), which CI skips.
bool LongRun();
// A line "FIGURE <text>" on standard output, collected by long_run.sh.
void Figure(const std::string& text);

struct RunOptions {
  std::string cwd;          // empty: the test's folder
  Environment env;          // added to the test's environment
  bool asNobody = false;    // through setpriv as nobody:nogroup
  int timeoutMs = 60000;
  bool discardOutput = false;
};

struct RunResult {
  bool exited = false;      // ended by itself
  int exitCode = -1;
  bool timedOut = false;    // killed at the deadline
  std::string out, err;
};

// Runs argv[0] with standard input /dev/null, in a process group of its own.
RunResult Execute(std::vector<std::string> argv, const RunOptions& options);
// Starts argv[0] with every standard stream on /dev/null; the caller waits.
pid_t Spawn(const std::vector<std::string>& argv, const Environment& env);
// The environment entries that preload the fault library with these settings.
Environment Fault(const std::string& call, long nth, const std::string& err, const std::string& path,
                  const std::string& report, const std::string& action = "fail");

// Waits until the fault library's report holds the text; false at the deadline.
bool WaitForReport(const std::string& report, const std::string& text, int timeoutMs = 20000);
// Permission bits as octal digits, for readable comparisons.
std::string Octal(mode_t mode);

// /dev/shm when it is a writable tmpfs folder, else /tmp: for trees whose runs
// need no disk and should be quick.
std::string MemoryFolder();

// A fresh folder under `base` that nobody may enter; removed with everything
// in it (at any depth) at scope end.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void MakeDirs(const std::string& path, mode_t mode = 0755);
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // without following a last link
mode_t ModeOf(const std::string& path);  // permission bits, following links
void Chown(const std::string& path, const char* user);  // "nobody" or "root", not following links
bool IsRoot();

// Every temporary file of a rewrite (its name holds ".twtmp") below root,
// links not followed, at any depth.
std::vector<std::string> Temporaries(const std::string& root);
// Every work file of the program below root: temporary files and journals
// of in-place writes (names beginning ".twjournal."), at any depth.
std::vector<std::string> WorkFiles(const std::string& root);
// Every path below root (files, links and folders), at any depth.
std::vector<std::string> AllPaths(const std::string& root);

// The outcome shown for each processed file, keyed by the path as shown:
// "Verändert!", "Belassen!", "Lesefehler! (Taste)...", "Schreibfehler! (Taste)...".
std::map<std::string, std::vector<std::string>> Outcomes(const std::string& out);
// How often a text occurs in the output.
size_t Count(const std::string& out, const std::string& text);

inline const std::string kChanged = "Verändert!";
inline const std::string kLeft = "Belassen!";
inline const std::string kReadError = "Lesefehler! (Taste)...";
inline const std::string kWriteError = "Schreibfehler! (Taste)...";

// The file holds exactly these bytes; on a difference the message gives the
// sizes and the first differing offset (large files would swamp a diff).
::testing::AssertionResult Holds(const std::string& path, const std::string& expected);

// The exit status that a transcript calls for: 2 after a read, write or log
// failure, 1 when the run did not begin (no "Suche Dateien..."), else 0
// (also for output that was discarded).
int StatusShown(const std::string& out);

// A run that ended by itself with the exit status its transcript calls for
// and nothing on standard error.
::testing::AssertionResult EndedCleanly(const RunResult& r);

// A case folder: work/ (the walked tree), Suchen.txt "foo", Ersetzen.txt
// "bar" and the log file beside it.
class ProgramTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string work = tmp / "work";
  std::string logFile = tmp / "tw.log";

  explicit ProgramTest(const std::string& base = "/tmp");
  // textwechsler '<work>/<mask>' [extra] -S: -E: -L:
  RunResult RunTw(const std::string& mask, const std::vector<std::string>& extra = {},
                  const RunOptions& options = {}) const;
  // Lets nobody read the search files and write the log beside them.
  void OpenToNobody() const;
};

}  // namespace rel
