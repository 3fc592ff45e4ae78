// Failures while a file or the log file is written: the original stays as it
// was, no temporary file remains, the failure is shown and the walk goes on.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace rel {
namespace {

// One planned failure of a rewrite of a.txt: the call to fail, the errno it gives, whether the
// call fails outright or transfers only part ("short"), and the permission bits a.txt is created
// with, which must survive the failure.
struct WriteFault {
  const char* name;
  const char* call;
  const char* err;
  const char* action;  // fail | short
  bool hardLinked;     // the file has a second name: it is written in place
  mode_t mode;
};

// Every step of a rewrite, through a temporary file and in place.
const WriteFault kWriteFaults[] = {
    {"CreateTemporary", "open", "ENOSPC", "fail", false, 0644},
    {"WriteTemporary", "pwrite", "ENOSPC", "fail", false, 0644},
    {"WriteTemporaryPartly", "pwrite", "ENOSPC", "short", false, 0640},
    {"WriteTemporaryIo", "pwrite", "EIO", "fail", false, 0444},
    {"PermissionsOfTemporary", "fchmod", "EIO", "fail", false, 0600},
    {"FlushTemporary", "fsync", "EIO", "fail", false, 0644},
    {"Rename", "rename", "ENOSPC", "fail", false, 0444},
    {"RenameIo", "rename", "EIO", "fail", false, 0644},
    {"OpenInPlace", "open", "ENOSPC", "fail", true, 0644},
    {"WriteInPlacePartly", "pwrite", "ENOSPC", "short", true, 0644},
    {"WriteInPlaceIo", "pwrite", "EIO", "fail", true, 0444},
    {"TruncateInPlace", "ftruncate", "EIO", "fail", true, 0644},
    {"FlushInPlace", "fsync", "EIO", "fail", true, 0644},
};

// Lets googletest name each parameter by its name field rather than dumping the struct's bytes.
void PrintTo(const WriteFault& f, std::ostream* os) { *os << f.name; }

class RewriteFault : public ProgramTest, public ::testing::WithParamInterface<WriteFault> {};

// a.txt takes the fault and b.txt is a control file: the walk must go on past the failure and
// still change b.txt.
TEST_P(RewriteFault, KeepsTheOriginalAndGoesOn) {
  const WriteFault& f = GetParam();
  // Large enough that the text is written in several pieces.
  std::string oldA;
  // Lines run from 23 to 27 bytes, so the text comes to roughly a megabyte.
  for (int i = 0; i < 40000; ++i) oldA += "Zeile " + std::to_string(i) + " mit foo darin\r\n";
  std::string newA = oldA;
  // Searching again from p is enough because "bar" holds no "foo": after "Zeile 0 mit foo darin"
  // has foo at 12 replaced, the search from 12 finds the next line's foo.
  for (size_t p = newA.find("foo"); p != std::string::npos; p = newA.find("foo", p)) newA.replace(p, 3, "bar");
  const std::string a = work + "/a.txt", b = work + "/b.txt", report = tmp / "report";
  WriteFile(a, oldA, f.mode);
  WriteFile(b, "b foo\r\n");
  const std::string secondName = tmp / "zweiter-name.txt";
  // The second name lies in tmp, outside work, so the "*.txt" walk does not list it as a file of
  // its own; it only raises the link count of a.txt.
  if (f.hardLinked) {
    ASSERT_EQ(::link(a.c_str(), secondName.c_str()), 0);
  }
  // The temporary file's name, or the file itself when it is written in place;
  // opens count only when they ask for write access.
  RunOptions o;
  // Fails the first matching call. In place the match "/a.txt" is also the name the program opens
  // to read.
  o.env = Fault(f.call, 1, f.err, f.hardLinked ? "/a.txt" : "/.a.txt.", report, f.action);
  // Without this, the read open of a.txt would be the first matching open in the in-place cases,
  // and the fault would hit reading instead of writing.
  o.env.push_back({"TWF_OPEN_WRITE", "1"});

  RunResult r = RunTw("*.txt", {}, o);

  ASSERT_TRUE(EndedCleanly(r));
  // The report proves the fault fired exactly once, so a pass cannot come from a run the fault
  // missed.
  EXPECT_EQ(Count(ReadFile(report), "injected"), 1u) << "the fault did not hit as planned:\n" << ReadFile(report);
  EXPECT_EQ(Count(ReadFile(report), "shortened"), std::string(f.action) == "short" ? 1u : 0u) << ReadFile(report);
  auto outcomes = Outcomes(r.out);
  EXPECT_EQ(outcomes[a], std::vector<std::string>{kWriteError}) << r.out;
  EXPECT_EQ(outcomes[b], std::vector<std::string>{kChanged}) << r.out;
  EXPECT_TRUE(Holds(a, oldA)) << "the original was damaged";
  // Compared as octal text so a mismatch shows readable permission bits.
  EXPECT_EQ(Octal(ModeOf(a)), Octal(f.mode));
  EXPECT_EQ(ReadFile(b), "b bar\r\n");
  EXPECT_EQ(WorkFiles(tmp.path()), std::vector<std::string>{});
  // An equal inode shows the file was written in place and not replaced by a rename, which would
  // have split the two names.
  if (f.hardLinked) {
    struct stat s1, s2;
    ASSERT_EQ(::stat(a.c_str(), &s1), 0);
    ASSERT_EQ(::stat(secondName.c_str(), &s2), 0);
    EXPECT_EQ(s1.st_ino, s2.st_ino);
    EXPECT_TRUE(Holds(secondName, oldA));
  }
  // The closing summary must still count both files.
  EXPECT_NE(r.out.find("Von 2 Dateien wurden 0 nicht geändert!"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Steps, RewriteFault, ::testing::ValuesIn(kWriteFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// Log faults have no action or hard-link field; only the log file is hit, through the name
// "tw.log".
struct LogFault {
  const char* name;
  const char* call;
  const char* err;
};

const LogFault kLogFaults[] = {
    {"Create", "open", "ENOSPC"}, {"Write", "pwrite", "ENOSPC"}, {"WriteIo", "pwrite", "EIO"},
    {"Flush", "fsync", "EIO"},    {"Rename", "rename", "ENOSPC"},
};

void PrintTo(const LogFault& f, std::ostream* os) { *os << f.name; }

class LogFileFault : public ProgramTest, public ::testing::WithParamInterface<LogFault> {};

// b.txt holds no "foo", so the summary expects exactly one unchanged file, while a.txt is still
// changed although saving the log fails.
TEST_P(LogFileFault, KeepsTheOldLogAndReports) {
  const LogFault& f = GetParam();
  const std::string report = tmp / "report";
  WriteFile(logFile, "altes Protokoll\r\n");
  WriteFile(work + "/a.txt", "foo\r\n");
  WriteFile(work + "/b.txt", "nichts\r\n");
  RunOptions o;
  o.env = Fault(f.call, 1, f.err, "tw.log", report);
  o.env.push_back({"TWF_OPEN_WRITE", "1"});

  RunResult r = RunTw("*.txt", {}, o);

  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Count(ReadFile(report), "injected"), 1u) << ReadFile(report);
  const std::string expected = "Speichere Logdatei \"" + logFile + "\"...Fehler!\r\nDie Logdatei \"" + logFile +
                               "\" konnte nicht erstellt werden!\r\n\r\nVon 2 Dateien wurde 1 nicht geändert!\r\n";
  // Keeps the substr below in range: with a shorter output its start position would wrap around
  // and substr would throw.
  ASSERT_GE(r.out.size(), expected.size());
  // The failure message and summary must close the output.
  EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected) << r.out;
  EXPECT_EQ(ReadFile(logFile), "altes Protokoll\r\n");
  EXPECT_EQ(ReadFile(work + "/a.txt"), "bar\r\n");
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Steps, LogFileFault, ::testing::ValuesIn(kLogFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// The log's folder does not exist, so creating the log must fail.
TEST_F(ProgramTest, LogFileInAMissingFolderIsReported) {
  logFile = tmp / "fehlt/tw.log";
  WriteFile(work + "/a.txt", "foo\r\n");
  RunResult r = RunTw("*.txt");
  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_NE(r.out.find("...Fehler!\r\nDie Logdatei \"" + logFile +
                       "\" konnte nicht erstellt werden!\r\n\r\nVon 1 Datei wurden 0 nicht geändert!\r\n"),
            std::string::npos)
      << r.out;
  // The program must report the failure, not create the folder.
  EXPECT_FALSE(Exists(tmp / "fehlt"));
  EXPECT_EQ(ReadFile(work + "/a.txt"), "bar\r\n");
}

// Every counted call of every kind fails once, in turn, over a tree that
// takes all ways of reading and writing. Whatever the program then reports
// for a file must be true of the file, and nothing may be left behind.
class FaultSweep : public ProgramTest {
 protected:
  // One file of the sweep: its name, what it holds before a run, what it must hold once reported
  // changed, and the mode that must survive every run.
  struct File {
    std::string path, oldBytes, newBytes;
    mode_t mode;
  };
  std::vector<File> files;
  // A second name of h.txt outside work, so the walk never lists it.
  std::string outsideName = tmp / "h-zweiter-name.txt";

  void SetUp() override {
    auto add = [&](const std::string& name, const std::string& o, const std::string& n, mode_t m) {
      files.push_back({work + "/" + name, o, n, m});
      WriteFile(work + "/" + name, o, m);
    };
    std::string big, bigNew;
    // Lines grow from 7 to 12 bytes, 1,688,890 bytes in all.
    for (int i = 0; i < 150000; ++i) {
      big += "foo " + std::to_string(i) + "\r\n";
      bigNew += "bar " + std::to_string(i) + "\r\n";
    }
    // Each file takes another way through the program: a plain change, no match, UTF-16 with a
    // byte-order mark and write protection, no final line end (the new text gains "\r\n"), a hard
    // link, and a large file.
    add("a.txt", "eins foo zwei\r\n", "eins bar zwei\r\n", 0644);
    add("b.txt", "nichts\n", "nichts\n", 0644);
    // The literal is split because "f" is a hex digit and would join "\xFE"; the length 12 keeps
    // the embedded NUL bytes that a plain C string would cut off.
    add("c.txt", std::string("\xFF\xFE" "f\0o\0o\0\r\0\n\0", 12), std::string("\xFF\xFE" "b\0a\0r\0\r\0\n\0", 12),
        0444);
    add("d.txt", "x foo", "x bar\r\n", 0600);
    add("h.txt", "hart foo\r\n", "hart bar\r\n", 0644);
    add("big.txt", big, bigNew, 0644);
    ASSERT_EQ(::link((work + "/h.txt").c_str(), outsideName.c_str()), 0);
  }

  // One run with the given fault, checked against what it reports.
  void CheckRun(const std::string& call, long nth, const std::string& err, const std::string& action) {
    SCOPED_TRACE(call + " #" + std::to_string(nth) + " " + err + " " + action);
    const std::string report = tmp / "report";
    ::unlink(report.c_str());
    RunOptions o;
    o.env = Fault(call, nth, err, tmp.path() + "/", report, action);
    RunResult r = RunTw("*.txt", {}, o);
    ASSERT_TRUE(EndedCleanly(r));
    const std::string rep = ReadFile(report);
    // One fault can cost at most one reported failure, whether of a file or of the log.
    const size_t errors = Count(r.out, kReadError) + Count(r.out, kWriteError) +
                          Count(r.out, "konnte nicht erstellt werden!") + Count(r.out, "konnte nicht geladen werden!");
    EXPECT_LE(errors, 1u) << r.out;
    // Each real fault must at least be seen by the fault library.
    if (nth > 0) {
      ASSERT_GE(Count(rep, "injected") + Count(rep, "shortened"), 1u) << rep;
      // A failing close of a file that was only read costs nothing; a short
      // transfer as the last call of its kind is no failure at all.
      if (call != "close" && Count(rep, "injected") == 1) {
        EXPECT_EQ(errors, 1u) << r.out << rep;
      }
    } else {
      EXPECT_EQ(errors, 0u) << r.out;
    }
    auto outcomes = Outcomes(r.out);
    for (File& f : files) {
      // operator[] yields an empty list for a file never reported, so such a file must keep its
      // old bytes.
      const auto& shown = outcomes[f.path];
      ASSERT_LE(shown.size(), 1u) << f.path;
      const bool changed = shown.size() == 1 && shown[0] == kChanged;
      EXPECT_TRUE(Holds(f.path, changed ? f.newBytes : f.oldBytes)) << r.out << rep;
      EXPECT_EQ(Octal(ModeOf(f.path)), Octal(f.mode)) << f.path;
    }
    // Whatever happened to h.txt, its outside name must still hold the same bytes, so the link was
    // neither split nor half written.
    EXPECT_TRUE(Holds(outsideName, ReadFile(work + "/h.txt")));
    EXPECT_EQ(WorkFiles(tmp.path()), std::vector<std::string>{});
    // Back to the start for the next run.
    for (File& f : files) WriteFile(f.path, f.oldBytes, f.mode);
  }

  // Runs once without a fault (nth 0) and reads the total from the last "calls N" in the report; 6
  // is the length of "calls ". The files are then restored, because that run changes them.
  long CountCalls(const std::string& call) {
    const std::string report = tmp / "report";
    ::unlink(report.c_str());
    RunOptions o;
    o.env = Fault(call, 0, "EIO", tmp.path() + "/", report);
    RunResult r = RunTw("*.txt", {}, o);
    EXPECT_TRUE(EndedCleanly(r));
    for (File& f : files) WriteFile(f.path, f.oldBytes, f.mode);
    std::string rep = ReadFile(report);
    return std::stol(rep.substr(rep.rfind("calls ") + 6));
  }
};

// One kind of call with the errors and ways of failing to sweep it with.
struct CallKind {
  const char* call;
  std::vector<const char*> errs;
  std::vector<const char*> actions;
};

void PrintTo(const CallKind& k, std::ostream* os) { *os << k.call; }

class FaultSweepOf : public FaultSweep, public ::testing::WithParamInterface<CallKind> {};

// Fails every call of the kind in turn, from the first to the last one counted. In a long run
// pwrite with 2 errors and 2 actions over N calls takes 4×N runs.
TEST_P(FaultSweepOf, EveryCallFailingInTurnLosesNothing) {
  const CallKind& k = GetParam();
  const long calls = CountCalls(k.call);
  ASSERT_GT(calls, 0) << k.call << " is never called: the fault library no longer sees the program's calls";
  long runs = 0;
  for (size_t e = 0; e < k.errs.size(); ++e) {
    for (size_t a = 0; a < k.actions.size(); ++a) {
      // CI takes one error and one way of failing per kind.
      if (!LongRun() && (e > 0 || a > 0)) continue;
      for (long n = 1; n <= calls; ++n) {
        CheckRun(k.call, n, k.errs[e], k.actions[a]);
        ++runs;
        // Stops at the first fatal failure, so one broken state does not repeat over all later
        // calls.
        if (HasFatalFailure()) return;
      }
    }
  }
  Figure(std::string("fault sweep of ") + k.call + ": " + std::to_string(runs) + " runs, one fault injected in each");
}

// Without a fault the oracle must hold and no failure may be reported.
TEST_F(FaultSweep, WithoutFaultsTheOracleHolds) { CheckRun("open", 0, "EIO", "fail"); }

const CallKind kCallKinds[] = {
    {"open", {"ENOSPC", "EIO", "ENOENT", "EACCES"}, {"fail"}},
    {"read", {"EIO"}, {"fail", "short"}},
    {"pwrite", {"ENOSPC", "EIO"}, {"fail", "short"}},
    {"fsync", {"EIO", "ENOSPC"}, {"fail"}},
    {"fchmod", {"EIO"}, {"fail"}},
    {"ftruncate", {"EIO"}, {"fail"}},
    {"close", {"EIO"}, {"fail"}},
    {"rename", {"ENOSPC", "EIO"}, {"fail"}},
};

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweepOf, ::testing::ValuesIn(kCallKinds),
                         [](const auto& p) { return std::string(p.param.call); });

}  // namespace
}  // namespace rel
