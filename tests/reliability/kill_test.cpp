// Runs over a tree of a few thousand files, each killed with SIGKILL after a
// random delay: afterwards every file holds exactly its old or its new bytes
// with its old permission bits (hard-linked files, written in place, after the
// next run over their folder), and that run leaves no work file behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace rel {
namespace {

enum class Enc { Ascii, Utf8, Cp1252, Utf8Mark, Utf16Le, Utf16Be };

// The bytes of a text of ASCII letters and "ä" in one encoding.
std::string Encode(const std::u16string& text, Enc enc) {
  std::string out;
  switch (enc) {
    case Enc::Ascii:
    case Enc::Utf8:
    case Enc::Utf8Mark:
      if (enc == Enc::Utf8Mark) out = "\xEF\xBB\xBF";
      for (char16_t c : text) {
        if (c < 0x80) {
          out += char(c);
        } else {
          out += char(0xC0 | (c >> 6));
          out += char(0x80 | (c & 0x3F));
        }
      }
      break;
    case Enc::Cp1252:
      for (char16_t c : text) out += char(c);
      break;
    case Enc::Utf16Le:
    case Enc::Utf16Be:
      out = enc == Enc::Utf16Le ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t c : text) {
        char lo = char(c & 0xFF), hi = char(c >> 8);
        out += enc == Enc::Utf16Le ? lo : hi;
        out += enc == Enc::Utf16Le ? hi : lo;
      }
      break;
  }
  return out;
}

struct TreeFile {
  std::string path, oldBytes, newBytes;
  mode_t mode;
  std::string link;  // a second name (hard link) that the mask does not take, or empty
};

class KillTest : public ProgramTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // In memory the kills need no disk and runs are quicker; the long run also
  // kills on disk, where flushing takes real time.
  KillTest() : ProgramTest(GetParam() == "Memory" ? MemoryFolder() : "/tmp") {}

  std::vector<TreeFile> files;  // every file, also those the mask does not take
  std::mt19937_64 rng{std::random_device{}()};

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

  void MakeTree(int count) {
    std::vector<std::string> folders = {work};
    for (int i = 0; i < 10; ++i) {
      const std::string d = work + "/d" + std::to_string(i);
      folders.push_back(d);
      for (int j = 0; j < 4; ++j) folders.push_back(d + "/e" + std::to_string(j));
    }
    for (const auto& f : folders) MakeDirs(f);
    // Letters without f and o, so that "foo" comes only where it is put.
    static const char16_t filler[] = u"abcdeghijklmnpqrstuvwxyzABCDEGHIJKLMN 0123456789.,;-";
    const Enc encodings[] = {Enc::Ascii, Enc::Utf8, Enc::Cp1252, Enc::Utf8Mark, Enc::Utf16Le, Enc::Utf16Be};
    const mode_t modes[] = {0644, 0644, 0600, 0640, 0444, 0400, 0755};
    for (int n = 0; n < count; ++n) {
      const Enc enc = encodings[Pick(6)];
      const bool large = Pick(50) == 0;
      const size_t lines = large ? 20000 + Pick(60000) : 1 + Pick(60);
      const bool withOccurrences = Pick(5) != 0;
      std::u16string oldText, newText;
      for (size_t l = 0; l < lines; ++l) {
        std::u16string before, after;
        const size_t len = Pick(70);
        for (size_t c = 0; c < len; ++c) before += filler[Pick(sizeof filler / 2 - 1)];
        if (enc != Enc::Ascii && Pick(4) == 0) before += u'\u00E4';
        const size_t tail = Pick(10);
        for (size_t c = 0; c < tail; ++c) after += filler[Pick(sizeof filler / 2 - 1)];
        const bool hit = withOccurrences && (l == 0 || Pick(3) == 0);
        oldText += before + (hit ? u"foo" : u"") + after + u"\r\n";
        newText += before + (hit ? u"bar" : u"") + after + u"\r\n";
      }
      const bool matches = Pick(20) != 0;  // the rest is named *.dat and must never change
      const std::string name = folders[Pick(folders.size())] + "/f" + std::to_string(n) + (matches ? ".txt" : ".dat");
      // Every fifth file that changes gets a second name, so it is written in
      // place. Writable ones only: lifting a write protection for the open is
      // not the journal's business.
      const bool linked = matches && withOccurrences && Pick(5) == 0;
      TreeFile f{name, Encode(oldText, enc), Encode(matches ? newText : oldText, enc),
                 linked ? modes[Pick(4)] : modes[Pick(7)], linked ? name + ".link.dat" : ""};
      WriteFile(f.path, f.oldBytes, f.mode);
      if (linked && ::link(f.path.c_str(), f.link.c_str()) != 0) ADD_FAILURE() << "link " << f.link;
      files.push_back(std::move(f));
    }
  }

  std::vector<std::string> Command(const std::string& mask = "*.txt") const {
    return {Program(), work + "/" + mask, "-V", "-S:" + tmp / "Suchen.txt", "-E:" + tmp / "Ersetzen.txt",
            "-L:" + logFile};
  }

  // Checks every file; returns how many hold their new bytes, and puts every
  // file back to its old bytes and bits for the next run. A hard-linked file
  // in a folder that holds a journal may be caught mid-write: it is left for
  // the next run to complete and counted in `midWrite`.
  size_t CheckAndReset(const std::string& when, const std::set<std::string>& journalFolders = {},
                       size_t* midWrite = nullptr) {
    size_t changed = 0;
    for (const TreeFile& f : files) {
      struct stat st;
      if (::lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ADD_FAILURE() << when << ": " << f.path << " is gone or no longer a plain file";
        continue;
      }
      if (!f.link.empty()) {
        struct stat ls;
        if (::lstat(f.link.c_str(), &ls) != 0 || ls.st_ino != st.st_ino || st.st_nlink != 2)
          ADD_FAILURE() << when << ": " << f.path << " lost its second name " << f.link;
      }
      const std::string now = ReadFile(f.path);
      if (now != f.oldBytes && now != f.newBytes && !f.link.empty() && midWrite &&
          journalFolders.count(f.path.substr(0, f.path.rfind('/')))) {
        ++*midWrite;
        continue;
      }
      if (now != f.oldBytes && now != f.newBytes)
        ADD_FAILURE() << when << ": " << f.path << " holds neither its old nor its new bytes (" << now.size()
                      << " bytes; old " << f.oldBytes.size() << ", new " << f.newBytes.size() << ")";
      const mode_t mode = st.st_mode & 07777;
      if (mode != f.mode)
        ADD_FAILURE() << when << ": " << f.path << " has mode " << std::oct << (st.st_mode & 07777) << " instead of "
                      << f.mode << (now == f.newBytes ? " (new bytes)" : " (old bytes)");
      if (now != f.oldBytes) {
        ++changed;
        WriteFile(f.path, f.oldBytes, f.mode);
      } else if ((st.st_mode & 07777) != f.mode) {
        ::chmod(f.path.c_str(), f.mode);
      }
    }
    return changed;
  }
};

TEST_P(KillTest, EveryFileHoldsItsOldOrNewBytesAfterSigkill) {
  const bool longRun = LongRun();
  const bool onDisk = GetParam() == "Disk";
  if (onDisk && !longRun) GTEST_SKIP() << "long run only (TW_LONG=1)";
  MakeTree(longRun ? 3000 : 2000);
  size_t toChange = 0, linked = 0;
  for (const TreeFile& f : files) {
    toChange += f.oldBytes != f.newBytes;
    linked += !f.link.empty();
  }

  // One whole run, timed: the kills fall anywhere within such a run.
  const auto t0 = std::chrono::steady_clock::now();
  RunOptions quiet;
  quiet.discardOutput = true;
  quiet.timeoutMs = 120000;
  ASSERT_TRUE(EndedCleanly(Execute(Command(), quiet)));
  const auto full = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(CheckAndReset("after a whole run"), toChange);
  ASSERT_EQ(WorkFiles(tmp.path()), std::vector<std::string>{});

  const int kills = !longRun ? 6 : onDisk ? 20 : 200;
  int killed = 0, finished = 0;
  size_t changedTotal = 0;
  std::set<std::string> strays;
  size_t journals = 0, midWrite = 0;
  // Runs that end before their kill do not count; try until enough were killed.
  for (int i = 0; killed < kills && i < 3 * kills && !HasFailure(); ++i) {
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, std::chrono::duration_cast<std::chrono::microseconds>(full).count())(rng));
    const pid_t pid = Spawn(Command(), {});
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      ++killed;
    } else {
      ++finished;
    }
    // Work files are open in one folder at a time: at most one journal, and
    // the temporary files of that folder's files written ahead.
    // Leftovers stay for the next runs, which are killed in their turn.
    size_t freshJournals = 0;
    std::set<std::string> freshFolders;
    std::set<std::string> journalFolders;
    for (const std::string& t : WorkFiles(tmp.path())) {
      const bool journal = t.find("/.twjournal.") != std::string::npos;
      const std::string folder = t.substr(0, t.rfind('/'));
      if (journal) journalFolders.insert(folder);
      if (!strays.insert(t).second) continue;
      freshFolders.insert(folder);
      freshJournals += journal;
      journals += journal;
      EXPECT_TRUE(journal || (t.size() > 6 && t.compare(t.size() - 6, 6, ".twtmp") == 0)) << t;
    }
    EXPECT_LE(freshJournals, 1u) << "kill " << i + 1 << " left more than one journal";
    EXPECT_LE(freshFolders.size(), 1u) << "kill " << i + 1 << " left work files in more than one folder";
    changedTotal += CheckAndReset("kill " + std::to_string(i + 1) + " after " +
                                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) +
                                      " ms",
                                  journalFolders, &midWrite);
  }

  // A run whose mask takes no file settles every folder's leftovers: journals
  // completed or dropped, temporary files removed. Files it completed hold
  // their new bytes.
  RunOptions o;
  o.timeoutMs = 120000;
  ASSERT_TRUE(EndedCleanly(Execute(Command("*.keine"), o)));
  EXPECT_EQ(WorkFiles(tmp.path()), std::vector<std::string>{}) << "the next run left work files behind";
  const size_t completed = CheckAndReset("after the run that settles the leftovers");
  changedTotal += completed;

  // A whole run then finishes every file.
  RunResult r = Execute(Command(), o);
  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(r.out.find(".twtmp"), std::string::npos) << "a temporary file was taken for data";
  EXPECT_EQ(r.out.find(".twjournal."), std::string::npos) << "a journal was taken for data";
  EXPECT_EQ(Count(r.out, kChanged), toChange);
  EXPECT_EQ(CheckAndReset("after the last run"), toChange);

  Figure("kill at any moment (" + GetParam() + " " + tmp.path() + "): " + std::to_string(files.size()) + " files (" + std::to_string(toChange) +
         " to change, " + std::to_string(linked) + " of them hard-linked and written in place), whole run " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(full).count()) + " ms; " +
         std::to_string(killed) + " runs killed, " + std::to_string(finished) + " finished before the kill; " +
         std::to_string(changedTotal) + " files found rewritten in total; " + std::to_string(strays.size()) +
         " stray work files (" + std::to_string(journals) + " journals), " + std::to_string(midWrite) +
         " times a hard-linked file caught mid-write beside its journal, " + std::to_string(completed) +
         " files completed by the next run, no work file left behind");
  EXPECT_GE(killed, kills);
}

INSTANTIATE_TEST_SUITE_P(Trees, KillTest, ::testing::Values("Memory", "Disk"),
                         [](const auto& p) { return p.param; });

struct StallPoint {
  const char* name;
  const char* call;
  const char* path;
  long nth;
};

// Moments in the work on a write-protected file at which a kill must leave
// its protection in place.
const StallPoint kStallPoints[] = {
    {"WhileReading", "read", "/a.txt", 1},
    {"WhileWritingTheTemporary", "pwrite", "/.a.txt.", 1},
    {"BeforeTheReplace", "rename", "/a.txt", 1},
};

void PrintTo(const StallPoint& s, std::ostream* os) { *os << s.name; }

// A run over work/*.txt that is held at a chosen call and gets a signal there.
class SignalledWhenHeld : public ProgramTest {
 protected:
  std::string report = tmp / "report";

  // Sends `sig` once the run is held and waits for its end; false when the
  // run never got there.
  bool Signal(const std::string& call, long nth, const std::string& path, int sig, int& status) const {
    const pid_t pid =
        Spawn({Program(), work + "/*.txt", "-S:" + tmp / "Suchen.txt", "-E:" + tmp / "Ersetzen.txt", "-L:" + logFile},
              Fault(call, nth, "EIO", path, report, "stall"));
    const bool reached = WaitForReport(report, "stalled");
    ::kill(pid, sig);
    ::waitpid(pid, &status, 0);
    return reached;
  }
};

class WriteProtectionAfterAKill : public SignalledWhenHeld, public ::testing::WithParamInterface<StallPoint> {};

TEST_P(WriteProtectionAfterAKill, StaysWriteProtected) {
  const StallPoint& s = GetParam();
  const std::string a = work + "/a.txt";
  WriteFile(a, "foo\r\n", 0444);
  int status = 0;
  ASSERT_TRUE(Signal(s.call, s.nth, s.path, SIGKILL, status)) << "the run never reached that point";
  const std::string now = ReadFile(a);
  EXPECT_TRUE(now == "foo\r\n" || now == "bar\r\n") << now;
  EXPECT_EQ(Octal(ModeOf(a)), "444") << "a kill left the write-protected file writable";
}

INSTANTIATE_TEST_SUITE_P(Moments, WriteProtectionAfterAKill, ::testing::ValuesIn(kStallPoints),
                         [](const auto& p) { return std::string(p.param.name); });

// A signal between the prepared rewrite and its commit (held at the commit's
// flush): the file keeps its old bytes. The ending signals remove the
// temporary file at once; after SIGKILL the next run over the folder does.
struct PreparedKill {
  const char* name;
  int sig;
  bool leftUntilNextRun;
};

void PrintTo(const PreparedKill& k, std::ostream* os) { *os << k.name; }

class KillBeforeTheCommit : public SignalledWhenHeld, public ::testing::WithParamInterface<PreparedKill> {};

TEST_P(KillBeforeTheCommit, OldContentStaysAndTheTemporaryGoes) {
  const PreparedKill& k = GetParam();
  const std::string a = work + "/a.txt";
  WriteFile(a, "foo\r\n", 0640);
  int status = 0;
  ASSERT_TRUE(Signal("fsync", 1, "/.a.txt.", k.sig, status)) << "the run never reached the commit";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.sig);
  EXPECT_EQ(ReadFile(a), "foo\r\n");
  EXPECT_EQ(Temporaries(tmp.path()).size(), k.leftUntilNextRun ? 1u : 0u);

  ASSERT_TRUE(EndedCleanly(RunTw("*.keine")));
  EXPECT_EQ(WorkFiles(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(a), "foo\r\n");
  EXPECT_EQ(Octal(ModeOf(a)), "640");
}

INSTANTIATE_TEST_SUITE_P(Signals, KillBeforeTheCommit,
                         ::testing::Values(PreparedKill{"Sigkill", SIGKILL, true},
                                           PreparedKill{"Sigterm", SIGTERM, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace rel
