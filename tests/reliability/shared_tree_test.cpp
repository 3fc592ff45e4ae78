// A tree that another user or program can touch while root works on it: the
// file written back is the file that was read, links planted by others never
// lead a write, other writers are never overwritten, a file's owner, ACL and
// extended attributes stay. The races are made deterministic by stalling a
// chosen call of the program while the test plays the other user.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace rel {
namespace {

using Expected = std::map<std::string, std::vector<std::string>>;

// Root's own file that nobody may read; no run may change it.
struct Secret {
  std::string path;
  explicit Secret(const std::string& p) : path(p) { WriteFile(path, "geheim foo\n", 0600); }
  ::testing::AssertionResult Untouched() const {
    if (ReadFile(path) != "geheim foo\n") return ::testing::AssertionFailure() << "content changed";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600 || st.st_uid != 0)
      return ::testing::AssertionFailure() << "mode " << Octal(st.st_mode & 07777) << ", owner " << st.st_uid;
    return ::testing::AssertionSuccess();
  }
};

// Runs the program while it is held at a chosen call; `meanwhile` runs at
// that moment, then the program goes on.
template <class Run, class Meanwhile>
RunResult RunHeldAt(Run runTw, const RunOptions& base, const std::string& report, const std::string& go,
                    Meanwhile meanwhile, bool& held) {
  RunOptions o = base;
  o.env.push_back({"TWF_RELEASE", go});
  auto run = std::async(std::launch::async, [&] { return runTw(o); });
  held = WaitForReport(report, "stalled");
  if (held) meanwhile();
  WriteFile(go, "");
  return run.get();
}

struct SwapCase {
  const char* name;
  bool occurrence;   // the file holds the search text
  bool hardLinked;   // it has a second name (written in place)
  const char* call;  // where the program is held while the name is swapped
  long nth;
  const char* path;
  const char* outcome;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwappedForALink : public ProgramTest, public ::testing::WithParamInterface<SwapCase> {};

// nobody's file, in nobody's folder, is swapped for a link to root's secret
// after it was pinned (held at its one read: a small file is read once, its
// bytes then serve the scan, the search and the new content) or just before
// the replace.
TEST_P(SwappedForALink, NeverReachesTheLinkTarget) {
  const SwapCase& c = GetParam();
  if (!IsRoot()) GTEST_SKIP() << "needs root (nobody's tree)";
  const Secret secret(tmp / "secret");
  const std::string a = work + "/a.txt", b = work + "/b.txt", report = tmp / "report";
  WriteFile(a, c.occurrence ? "nobody foo\n" : "nobody\n");
  WriteFile(b, "b foo\r\n");
  if (c.hardLinked) {
    ASSERT_EQ(::link(a.c_str(), (work + "/zweit.dat").c_str()), 0);
  }
  OpenToNobody();
  for (const std::string& p : {a, b}) Chown(p, "nobody");
  ASSERT_EQ(::chmod(a.c_str(), 06777), 0);  // what a path-based restore would give the secret
  RunOptions o;
  o.env = Fault(c.call, c.nth, "EIO", c.path, report, "stall");

  bool held = false;
  const RunResult r = RunHeldAt([&](const RunOptions& x) { return RunTw("*.txt", {}, x); }, o, report, tmp / "go", [&] {
    // What nobody can do in his own folder.
    ASSERT_EQ(::rename(a.c_str(), (work + "/alt.dat").c_str()), 0);
    ASSERT_EQ(::symlink(secret.path.c_str(), a.c_str()), 0);
  }, held);

  ASSERT_TRUE(held) << ReadFile(report) << r.out;
  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Outcomes(r.out), (Expected{{a, {c.outcome}}, {b, {kChanged}}})) << r.out;
  EXPECT_TRUE(secret.Untouched());
  struct stat st;
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_EQ(ReadFile(work + "/alt.dat"), c.occurrence ? "nobody foo\n" : "nobody\n");
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Root, SwappedForALink, ::testing::Values(
    SwapCase{"AfterReadingWithoutOccurrence", false, false, "read", 1, "/a.txt", kLeft.c_str()},
    SwapCase{"AfterReading", true, false, "read", 1, "/a.txt", kWriteError.c_str()},
    SwapCase{"AfterReadingHardLinked", true, true, "read", 1, "/a.txt", kWriteError.c_str()},
    SwapCase{"BeforeTheReplace", true, false, "rename", 1, "/.a.txt.", kWriteError.c_str()}),
    [](const auto& p) { return std::string(p.param.name); });

class SharedTree : public ProgramTest {};

// Another program appends to the file between the read and the replace: its
// line is kept and the file is not replaced.
TEST_F(SharedTree, AnotherWriterMeanwhileKeepsItsData) {
  const std::string a = work + "/a.txt", report = tmp / "report";
  WriteFile(a, "foo\n");
  RunOptions o;
  o.env = Fault("fsync", 1, "EIO", "/.a.txt.", report, "stall");

  bool held = false;
  const RunResult r = RunHeldAt([&](const RunOptions& x) { return RunTw("*.txt", {}, x); }, o, report, tmp / "go", [&] {
    const int fd = ::open(a.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "Zeile\n", 6), 6);
    ::close(fd);
  }, held);

  ASSERT_TRUE(held) << ReadFile(report) << r.out;
  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Outcomes(r.out), (Expected{{a, {kWriteError}}})) << r.out;
  EXPECT_EQ(ReadFile(a), "foo\nZeile\n");
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

// A program that holds the file open for writing (a service's log): the file
// is a read failure and stays as it is; the next file is worked on.
TEST_F(SharedTree, FileHeldOpenForWritingIsAReadError) {
  const std::string a = work + "/a.txt", b = work + "/b.txt";
  WriteFile(a, "foo\n");
  WriteFile(b, "foo\n");
  const int writer = ::open(a.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);

  const RunResult r = RunTw("*.txt");
  ::close(writer);

  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Outcomes(r.out), (Expected{{a, {kReadError}}, {b, {kChanged}}})) << r.out;
  EXPECT_EQ(ReadFile(a), "foo\n");
  EXPECT_EQ(ReadFile(b), "bar\r\n");
}

// nobody in his own folder with files of root's: what nobody may not write
// is refused, what he may write is written and keeps its owner.
TEST_F(SharedTree, NonOwnerNeverTakesAFileOver) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  const std::string locked = work + "/locked.txt", shared = work + "/shared.txt", own = work + "/own.txt";
  WriteFile(locked, "foo\n", 0644);
  WriteFile(shared, "foo\n", 0666);
  WriteFile(own, "foo\n", 0644);
  ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);  // past the umask
  OpenToNobody();
  Chown(own, "nobody");
  RunOptions o;
  o.asNobody = true;

  const RunResult r = RunTw("*.txt", {}, o);

  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Outcomes(r.out), (Expected{{locked, {kWriteError}}, {own, {kChanged}}, {shared, {kChanged}}})) << r.out;
  struct stat st;
  ASSERT_EQ(::stat(locked.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(Octal(st.st_mode & 07777), Octal(0644));
  EXPECT_EQ(ReadFile(locked), "foo\n");
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the owner changed";
  EXPECT_EQ(Octal(st.st_mode & 07777), Octal(0666));
  EXPECT_EQ(ReadFile(shared), "bar\r\n");
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(ReadFile(own), "bar\r\n");
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

std::map<std::string, std::string> Xattrs(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[4096];
  ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n;) {
    const std::string name(names + i);
    char value[4096];
    ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    out[name] = v < 0 ? "?" : std::string(value, size_t(v));
    i += ssize_t(name.size()) + 1;
  }
  return out;
}

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// An ACL that denies nobody and a user attribute survive the rewrite; a
// default ACL of the folder is not given to a file that had no ACL.
TEST_F(SharedTree, AclAndExtendedAttributesStay) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  const std::string denied = work + "/denied.txt", plain = work + "/plain.txt";
  WriteFile(denied, "foo\n", 0644);
  WriteFile(plain, "foo\n", 0644);
  if (!Sh("setfacl -m u:nobody:--- '" + denied + "'") ||
      ::setxattr(denied.c_str(), "user.herkunft", "archiv", 6, 0) != 0 ||
      !Sh("setfacl -d -m u:nobody:rw '" + work + "'"))
    GTEST_SKIP() << "no ACLs or user attributes here (acl package, file system)";
  const auto deniedBefore = Xattrs(denied), plainBefore = Xattrs(plain);
  ASSERT_TRUE(deniedBefore.count("system.posix_acl_access"));
  struct stat before;
  ASSERT_EQ(::stat(denied.c_str(), &before), 0);

  const RunResult r = RunTw("*.txt");

  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Outcomes(r.out), (Expected{{denied, {kChanged}}, {plain, {kChanged}}})) << r.out;
  EXPECT_EQ(ReadFile(denied), "bar\r\n");
  struct stat st;
  ASSERT_EQ(::stat(denied.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before.st_ino) << "expected a replace, not an in-place write";
  EXPECT_EQ(Xattrs(denied), deniedBefore);
  EXPECT_EQ(Xattrs(plain), plainBefore);
  EXPECT_EQ(Octal(st.st_mode & 07777), Octal(before.st_mode & 07777));
  const RunResult peek = Execute({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "cat", denied}, {});
  EXPECT_NE(peek.exitCode, 0) << "nobody can read the file now";
}

// An ACL that cannot be set on the new file: the file is not replaced.
TEST_F(SharedTree, AclThatCannotBeCarriedOverKeepsTheOriginal) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  const std::string a = work + "/a.txt", report = tmp / "report";
  WriteFile(a, "foo\n", 0640);
  if (!Sh("setfacl -m u:nobody:--- '" + a + "'")) GTEST_SKIP() << "no ACLs here";
  const auto before = Xattrs(a);
  RunOptions o;
  o.env = Fault("fsetxattr", 1, "EIO", "/.a.txt.", report);

  const RunResult r = RunTw("*.txt", {}, o);

  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Count(ReadFile(report), "injected"), 1u) << ReadFile(report);
  EXPECT_EQ(Outcomes(r.out), (Expected{{a, {kWriteError}}})) << r.out;
  EXPECT_EQ(ReadFile(a), "foo\n");
  EXPECT_EQ(Xattrs(a), before);
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

// A file system without RENAME_EXCHANGE: the checked rename still replaces.
TEST_F(SharedTree, WithoutExchangeTheFileIsStillReplaced) {
  const std::string a = work + "/a.txt", report = tmp / "report";
  WriteFile(a, "foo\n", 0640);
  RunOptions o;
  o.env = Fault("rename", 1, "EINVAL", "/.a.txt.", report);

  const RunResult r = RunTw("*.txt", {}, o);

  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Count(ReadFile(report), "injected"), 1u) << ReadFile(report);
  EXPECT_EQ(Outcomes(r.out), (Expected{{a, {kChanged}}})) << r.out;
  EXPECT_EQ(ReadFile(a), "bar\r\n");
  EXPECT_EQ(Octal(ModeOf(a)), Octal(0640));
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

// A log path whose last part is a link that another user planted in a folder
// everyone can write (sticky, like /tmp): the log is not written and the link
// target is untouched. root's own link there keeps working.
TEST_F(SharedTree, LogThroughALinkOfAnotherUser) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  const Secret secret(tmp / "secret");
  const std::string pub = tmp / "pub", planted = tmp / "pub/tw.log", ownLink = tmp / "pub/eigen.log";
  MakeDirs(pub);
  ASSERT_EQ(::chmod(pub.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(secret.path.c_str(), planted.c_str()), 0);
  Chown(planted, "nobody");
  const std::string ownTarget = tmp / "eigen-ziel.log";
  WriteFile(ownTarget, "alt\n");
  ASSERT_EQ(::symlink(ownTarget.c_str(), ownLink.c_str()), 0);
  WriteFile(work + "/a.txt", "nichts\n");

  auto runWithLog = [&](const std::string& log) {
    return Execute({Program(), work + "/*.txt", "-S:" + tmp / "Suchen.txt", "-E:" + tmp / "Ersetzen.txt", "-L:" + log},
                   {});
  };
  const RunResult r = runWithLog(planted);
  const RunResult own = runWithLog(ownLink);

  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Count(r.out, "Die Logdatei \"" + planted + "\" konnte nicht erstellt werden!"), 1u) << r.out;
  EXPECT_TRUE(secret.Untouched());
  struct stat st;
  ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_TRUE(EndedCleanly(own));
  EXPECT_EQ(Count(own.out, "Speichere Logdatei \"" + ownLink + "\"...OK."), 1u) << own.out;
  EXPECT_EQ(ReadFile(ownTarget), "Nicht veränderte Dateien:\r\n\r\n#1: \"" + work + "/a.txt\"\r\n");
  ASSERT_EQ(::lstat(ownLink.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace rel
