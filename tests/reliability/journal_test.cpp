// The in-place write of a hard-linked file, stopped at chosen moments: by
// SIGKILL (the next run over the folder completes or undoes it from its
// journal), by the ending signals (they wait until the write is done), and
// alongside a second run (which never takes the first run's work files).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace rel {
namespace {

// Waits for the process to end; kills it at the deadline. The waitpid status.
int WaitEnd(pid_t pid, int timeoutMs = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the run did not end in time";
      break;
    }
    ::usleep(5000);
  }
  return status;
}

// a.txt, large enough to be written in several pieces, with a second name
// outside the walked folder; b.txt after it. "foo" becomes "b", so the new
// content is shorter and a write stopped before the cut leaves old bytes at
// its end.
class InPlace : public ProgramTest {
 protected:
  std::string a = work + "/a.txt", b = work + "/b.txt", second = tmp / "zweiter-name.txt";
  std::string release = tmp / "release", report = tmp / "report";
  std::string oldA, newA;

  InPlace() {
    for (int i = 0; oldA.size() < (3u << 20); ++i) {
      oldA += "Zeile " + std::to_string(i) + " mit foo darin\r\n";
      newA += "Zeile " + std::to_string(i) + " mit b darin\r\n";
    }
    WriteFile(tmp / "Ersetzen.txt", "b");
    WriteFile(a, oldA, 0640);
    WriteFile(b, "b foo\r\n");
    if (::link(a.c_str(), second.c_str()) != 0) ADD_FAILURE() << "link";
  }

  std::vector<std::string> Command(const std::string& mask = "*.txt") const {
    return {Program(), work + "/" + mask, "-S:" + tmp / "Suchen.txt", "-E:" + tmp / "Ersetzen.txt", "-L:" + logFile};
  }

  Environment Stall(const char* call, const char* path, long nth) const {
    Environment env = Fault(call, nth, "EIO", path, report, "stall");
    env.push_back({"TWF_RELEASE", release});
    return env;
  }

  // Both names hold the same whole content, and the link is still a link.
  void ExpectWhole(const std::string& expected, const std::string& when) {
    EXPECT_TRUE(Holds(a, expected)) << when;
    EXPECT_TRUE(Holds(second, expected)) << when << ": the second name";
    struct stat st;
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << when << ": the hard link was broken";
    EXPECT_EQ(Octal(st.st_mode & 07777), "640") << when;
  }
};

struct KillPoint {
  const char* name;
  const char* call;
  const char* path;
  long nth;
  bool mixedUntilRecovered;  // the kill leaves the file neither old nor new
  bool completed;            // the next run gives the new content, else the old
};

void PrintTo(const KillPoint& k, std::ostream* os) { *os << k.name; }

const KillPoint kKillPoints[] = {
    {"WhileTheJournalIsWritten", "pwrite", "/.twjournal.", 2, false, false},
    {"BeforeTheCommitMarkIsFlushed", "fsync", "/.twjournal.", 2, false, true},
    {"WhileTheFileIsOverwritten", "pwrite", "/a.txt", 2, true, true},
    {"BeforeTheFileIsCut", "ftruncate", "/a.txt", 1, true, true},
    {"BeforeTheFileIsFlushed", "fsync", "/a.txt", 1, false, true},
};

class KillInPlace : public InPlace, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KillInPlace, NextRunOverTheFolderLeavesTheFileWhole) {
  const KillPoint& k = GetParam();
  const pid_t pid = Spawn(Command(), Stall(k.call, k.path, k.nth));
  const bool reached = WaitForReport(report, "stalled");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(reached) << "the run never reached that point";
  const std::string afterKill = ReadFile(a);
  if (k.mixedUntilRecovered) {
    EXPECT_TRUE(afterKill != oldA && afterKill != newA) << "the kill should have hit the file mid-write";
  }
  // Besides the journal, the other file's temporary may have been written ahead.
  size_t journals = 0;
  for (const std::string& w : WorkFiles(tmp.path())) {
    const bool journal = w.find("/.twjournal.") != std::string::npos;
    journals += journal;
    EXPECT_TRUE(journal || w.find("/.b.txt.") != std::string::npos) << w;
  }
  EXPECT_EQ(journals, 1u) << "the killed run should have left its journal";

  // A run whose mask takes no file still settles the folder's leftovers.
  RunResult r = RunTw("*.keine");
  ASSERT_TRUE(EndedCleanly(r));
  ExpectWhole(k.completed ? newA : oldA, "after the next run");
  EXPECT_EQ(WorkFiles(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(b), "b foo\r\n");
}

INSTANTIATE_TEST_SUITE_P(Moments, KillInPlace, ::testing::ValuesIn(kKillPoints),
                         [](const auto& p) { return std::string(p.param.name); });

struct SignalPoint {
  const char* name;
  int sig;
  const char* call;
  const char* path;
  long nth;
  bool waits;  // the target is being changed: the signal waits for the end
};

void PrintTo(const SignalPoint& s, std::ostream* os) { *os << s.name; }

const SignalPoint kSignalPoints[] = {
    {"SigtermWhileTheFileIsOverwritten", SIGTERM, "pwrite", "/a.txt", 2, true},
    {"SigintWhileTheFileIsOverwritten", SIGINT, "pwrite", "/a.txt", 2, true},
    {"SighupBeforeTheFileIsCut", SIGHUP, "ftruncate", "/a.txt", 1, true},
    {"SigtermWhileTheCommitMarkIsFlushed", SIGTERM, "fsync", "/.twjournal.", 2, true},
    {"SigtermWhileTheJournalIsWritten", SIGTERM, "pwrite", "/.twjournal.", 2, false},
};

class SignalInPlace : public InPlace, public ::testing::WithParamInterface<SignalPoint> {};

TEST_P(SignalInPlace, EndsOnlyWithTheFileWhole) {
  const SignalPoint& s = GetParam();
  const pid_t pid = Spawn(Command(), Stall(s.call, s.path, s.nth));
  ASSERT_TRUE(WaitForReport(report, "stalled"));
  ::kill(pid, s.sig);
  if (s.waits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the signal did not wait for the in-place write";
    WriteFile(release, "");
  }
  const int status = WaitEnd(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the process should end as the signal does";
  EXPECT_EQ(WTERMSIG(status), s.sig);
  // Before the commit the journal is dropped and the file keeps its old bytes.
  ExpectWhole(s.waits ? newA : oldA, "after the signal");
  EXPECT_EQ(WorkFiles(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(b), "b foo\r\n") << "the walk must not go on after the signal";
}

INSTANTIATE_TEST_SUITE_P(Moments, SignalInPlace, ::testing::ValuesIn(kSignalPoints),
                         [](const auto& p) { return std::string(p.param.name); });

struct HeldFile {
  const char* name;
  const char* call;
  const char* path;
  bool hardLinked;
};

void PrintTo(const HeldFile& h, std::ostream* os) { *os << h.name; }

const HeldFile kHeldFiles[] = {
    {"TemporaryFile", "pwrite", "/.a.txt.", false},
    {"CommittedJournal", "pwrite", "/a.txt", true},
};

class TwoRuns : public InPlace, public ::testing::WithParamInterface<HeldFile> {};

// The first run stops with a work file open; a second run over the same
// folder must leave that file alone, and the first run then finishes well.
TEST_P(TwoRuns, NeitherTakesTheOthersWorkFiles) {
  const HeldFile& h = GetParam();
  if (!h.hardLinked) {
    ASSERT_EQ(::unlink(second.c_str()), 0);
  }
  const std::string c = work + "/c.dat";
  WriteFile(c, "c foo\r\n");
  const pid_t first = Spawn(Command("a.txt"), Stall(h.call, h.path, 1));
  ASSERT_TRUE(WaitForReport(report, "stalled"));
  const std::vector<std::string> held = WorkFiles(tmp.path());
  ASSERT_EQ(held.size(), 1u);

  RunResult other = RunTw("*.dat");
  EXPECT_TRUE(EndedCleanly(other));
  EXPECT_EQ(Outcomes(other.out)[c], std::vector<std::string>{kChanged}) << other.out;
  EXPECT_EQ(WorkFiles(tmp.path()), held) << "the second run took the first run's work file";

  WriteFile(release, "");
  const int status = WaitEnd(first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Holds(a, newA));
  if (h.hardLinked) {
    ExpectWhole(newA, "after both runs");
  }
  EXPECT_EQ(ReadFile(c), "c b\r\n");
  EXPECT_EQ(WorkFiles(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Held, TwoRuns, ::testing::ValuesIn(kHeldFiles),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace rel
