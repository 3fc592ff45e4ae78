// Files that cannot be read, and a folder in which no file can be replaced:
// the failure is shown, nothing is changed, and the walk goes on.
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace rel {
namespace {

using Expected = std::map<std::string, std::vector<std::string>>;

// Run as nobody, so that permissions count.
TEST_F(ProgramTest, UnreadableFilesAndUnwritableFoldersAsAnOrdinaryUser) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make the files and to switch to nobody";
  struct Case {
    std::string name;
    mode_t mode;
    const char* owner;
  };
  const std::vector<Case> cases = {
      {"fremd.txt", 0600, "root"},      // someone else's, not for us to read
      {"gesperrt.txt", 0000, "nobody"},  // our own, but closed even to us
      {"lesbar.txt", 0644, "nobody"},
      {"schreibgeschuetzt.txt", 0444, "nobody"},
      {"hart.txt", 0444, "nobody"},  // a second name: written in place
      {"zu/datei.txt", 0644, "nobody"},  // in a folder we may not write to
      {"verschlossen/datei.txt", 0644, "nobody"},  // in a folder we may not search
  };
  MakeDirs(work + "/zu");
  MakeDirs(work + "/verschlossen");
  for (const Case& c : cases) {
    WriteFile(work + "/" + c.name, "eins foo zwei\r\n", c.mode);
    Chown(work + "/" + c.name, c.owner);
  }
  ::chmod((work + "/verschlossen").c_str(), 0700);
  ASSERT_EQ(::link((work + "/hart.txt").c_str(), (tmp / "hart-zweiter-name.txt").c_str()), 0);
  ASSERT_EQ(::symlink("fehlt.txt", (work + "/verweis.txt").c_str()), 0);
  OpenToNobody();

  RunOptions o;
  o.asNobody = true;
  RunResult r = RunTw("*.txt", {"-V"}, o);

  ASSERT_TRUE(EndedCleanly(r));
  const Expected expected = {
      {work + "/fremd.txt", {kReadError}},
      {work + "/gesperrt.txt", {kReadError}},
      {work + "/lesbar.txt", {kChanged}},
      {work + "/schreibgeschuetzt.txt", {kChanged}},
      {work + "/hart.txt", {kChanged}},
      {work + "/verweis.txt", {kReadError}},
      {work + "/zu/datei.txt", {kWriteError}},
  };
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  for (const Case& c : cases) {
    const bool changed = c.name == "lesbar.txt" || c.name == "schreibgeschuetzt.txt" || c.name == "hart.txt";
    struct stat st;
    ASSERT_EQ(::stat((work + "/" + c.name).c_str(), &st), 0);
    EXPECT_EQ(Octal(st.st_mode & 07777), Octal(c.mode)) << c.name;
    // Read as root, which may.
    EXPECT_EQ(ReadFile(work + "/" + c.name), changed ? "eins bar zwei\r\n" : "eins foo zwei\r\n") << c.name;
  }
  struct stat st;
  ASSERT_EQ(::lstat((work + "/verweis.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the dangling link must stay a link";
  EXPECT_FALSE(Exists(work + "/fehlt.txt")) << "reading through a dangling link must not create its target";
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(tmp / "hart-zweiter-name.txt"), "eins bar zwei\r\n");
  EXPECT_NE(r.out.find("Von 7 Dateien wurden 0 nicht geändert!"), std::string::npos) << r.out;
}

struct Swap {
  const char* name;
  void (*make)(const std::string& path);  // what takes the file's place
};

void PrintTo(const Swap& s, std::ostream* os) { *os << s.name; }

const Swap kSwaps[] = {
    {"Deleted", [](const std::string&) {}},
    {"ReplacedByAFifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
    {"ReplacedByAFolder", [](const std::string& p) { MakeDirs(p); }},
    {"ReplacedByADanglingLink", [](const std::string& p) { ASSERT_EQ(::symlink("weg.txt", p.c_str()), 0); }},
};

class ChangedAfterListing : public ProgramTest, public ::testing::WithParamInterface<Swap> {};

// The folder is listed, then the second file's opening is held up while it
// is taken away or replaced.
TEST_P(ChangedAfterListing, IsAReadErrorAndNothingElse) {
  const std::string a = work + "/a.txt", b = work + "/b.txt", c = work + "/c.txt";
  const std::string report = tmp / "report", go = tmp / "go";
  for (const std::string& p : {a, b, c}) WriteFile(p, "foo\r\n");
  RunOptions o;
  o.env = Fault("open", 1, "EIO", "/b.txt", report, "stall");
  o.env.push_back({"TWF_RELEASE", go});
  auto run = std::async(std::launch::async, [&] { return RunTw("*.txt", {}, o); });
  const bool held = WaitForReport(report, "stalled");
  ASSERT_EQ(::unlink(b.c_str()), 0);
  GetParam().make(b);
  WriteFile(go, "");
  RunResult r = run.get();
  ASSERT_TRUE(held) << r.out;

  ASSERT_TRUE(EndedCleanly(r));
  const Expected expected = {{a, {kChanged}}, {b, {kReadError}}, {c, {kChanged}}};
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  EXPECT_EQ(ReadFile(a), "bar\r\n");
  EXPECT_EQ(ReadFile(c), "bar\r\n");
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
  EXPECT_FALSE(Exists(work + "/weg.txt"));
  EXPECT_EQ(AllPaths(work).size(), Exists(b) ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Swaps, ChangedAfterListing, ::testing::ValuesIn(kSwaps),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace rel
