// Hostile input: damaged encodings, NUL bytes, huge and degenerate files,
// crowded and deep trees, awkward names, special files, links. The program
// must end by itself and lose no byte of any file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace rel {
namespace {

using namespace std::string_literals;
using Expected = std::map<std::string, std::vector<std::string>>;

// One damaged-content case. oldBytes is written to the file and outcome is the status the program
// must report for it. When outcome is kChanged, the file must then hold exactly newBytes; for any
// other outcome it must still hold oldBytes byte for byte.
struct Content {
  const char* name;
  std::string oldBytes;
  std::string outcome;
  std::string newBytes;  // for kChanged
};

// gtest uses this to print a failing parameter, so a failure shows the case name instead of a dump
// of the struct's raw bytes.
void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }

// Joins n copies of s after reserving the final size, so Repeat("fo", 3) is "fofofo" and n = 0
// gives an empty string.
std::string Repeat(const std::string& s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Every expected result replaces foo with bar and ends an unterminated last line with CR LF,
// written in two-byte units for UTF-16. In NearMisses, only the final "fo"+"o" forms a foo, which
// leaves 999,999 "fo" pairs before bar. In OnlyLineBreaks there are 299,999 lone CRs, one CR LF
// where the two runs meet and 299,999 lone LFs, giving 599,999 breaks. In
// NulAfterTheLastLineBreak, the trailing NUL is an unterminated line of its own and gets a CR LF.
const Content kContents[] = {
    {"InvalidUtf8AfterMark", "\xEF\xBB\xBF" "foo \xC3\x28"s, kReadError, ""},
    {"TruncatedUtf8AfterMark", "\xEF\xBB\xBF" "foo\xE2\x82"s, kReadError, ""},
    {"OddLengthUtf16Le", "\xFF\xFE" "f\0o\0o\0x"s, kReadError, ""},
    {"OddLengthUtf16Be", "\xFE\xFF" "\0f\0o\0ox"s, kReadError, ""},
    {"LoneSurrogateInUtf16", "\xFF\xFE" "f\0o\0o\0\0\xD8x\0"s, kChanged, "\xFF\xFE" "b\0a\0r\0\0\xD8x\0\r\0\n\0"s},
    {"NulBytes", "a\0foo\0b"s, kChanged, "a\0bar\0b\r\n"s},
    {"NulAroundTheOccurrence", "\0\0\0foo\0"s, kChanged, "\0\0\0bar\0\r\n"s},
    {"NulAfterTheLastLineBreak", "foo\r\n\0"s, kChanged, "bar\r\n\0\r\n"s},
    {"NulInUtf16", "\xFF\xFE" "f\0o\0o\0\0\0"s, kChanged, "\xFF\xFE" "b\0a\0r\0\0\0\r\0\n\0"s},
    {"InvalidUtf8WithoutMark", "foo \xC0\x80 \xED\xA0\x80 \xF5"s, kChanged, "bar \xC0\x80 \xED\xA0\x80 \xF5\r\n"s},
    {"UndefinedWindows1252Bytes", "\x81\x8D\x8F\x90\x9D foo"s, kChanged, "\x81\x8D\x8F\x90\x9D bar\r\n"s},
    {"OneLongRunOfOccurrences", Repeat("foo", 1000000), kChanged, Repeat("bar", 1000000) + "\r\n"},
    {"NearMissesWithoutLineBreaks", Repeat("fo", 1000000) + "o", kChanged, Repeat("fo", 999999) + "bar\r\n"},
    // A lone CR, CR LF and a lone LF are one line break each.
    {"OnlyLineBreaks", Repeat("\r", 300000) + Repeat("\n", 300000) + "foo", kChanged,
     Repeat("\r\n", 599999) + "bar\r\n"},
};

// Parameterised fixture: gtest builds a new ProgramTest, with its own temporary folder, for each
// kContents entry.
class DamagedContent : public ProgramTest, public ::testing::WithParamInterface<Content> {};

// A healthy second file runs in the same call, so one damaged file must not stop or spoil the rest
// of the run.
TEST_P(DamagedContent, IsReadWholeOrLeftAlone) {
  const Content& c = GetParam();
  const std::string f = work + "/datei.txt";
  WriteFile(f, c.oldBytes);
  WriteFile(work + "/danach.txt", "foo");
  RunResult r = RunTw("*.txt");
  ASSERT_TRUE(EndedCleanly(r));
  // Outcomes gathers every reported line by path. This exact map therefore also requires each file
  // to be reported once and no other path to appear.
  const Expected expected = {{f, {c.outcome}}, {work + "/danach.txt", {kChanged}}};
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  // After a read error the damaged file must be untouched. On a mismatch, Holds names the first
  // differing offset.
  EXPECT_TRUE(Holds(f, c.outcome == kChanged ? c.newBytes : c.oldBytes));
  EXPECT_EQ(ReadFile(work + "/danach.txt"), "bar\r\n");
}

// Names each instance after its case, e.g.
// Contents/DamagedContent.IsReadWholeOrLeftAlone/NulBytes.
INSTANTIATE_TEST_SUITE_P(Contents, DamagedContent, ::testing::ValuesIn(kContents),
                         [](const auto& p) { return std::string(p.param.name); });

// Crowded and deep trees live in memory: only their shape is under test.
class LargeTree : public ProgramTest {
 protected:
  // MemoryFolder picks /dev/shm when it is a writable folder and falls back to /tmp.
  LargeTree() : ProgramTest(MemoryFolder()) {}
};

// Every hundredth file (i = 0, 100, …, 99,900) holds foo and its index. That gives 1,000 files to
// change and 99,000 to leave alone.
TEST_F(LargeTree, HundredThousandFilesInOneFolder) {
  const int count = 100000;
  for (int i = 0; i < count; ++i)
    WriteFile(work + "/f" + std::to_string(i) + ".txt", i % 100 == 0 ? "foo " + std::to_string(i) : "nichts");
  RunOptions o;
  // Allows 170 seconds for walking and reporting 100,000 files.
  o.timeoutMs = 170000;
  RunResult r = RunTw("*.txt", {}, o);
  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Count(r.out, kChanged), 1000u);
  EXPECT_EQ(Count(r.out, kLeft), 99000u);
  // The summary line must show both counts with dots as thousands separators.
  EXPECT_NE(r.out.find("Von 100.000 Dateien wurden 99.000 nicht geändert!"), std::string::npos);
  // ASSERT stops at the first wrong file, so a single fault does not produce a thousand failure
  // messages.
  for (int i = 0; i < count; i += 100) ASSERT_EQ(ReadFile(work + "/f" + std::to_string(i) + ".txt"), "bar " + std::to_string(i) + "\r\n");
  // The log must contain CR LF followed by # once for each of the 99,000 unchanged files.
  EXPECT_EQ(Count(ReadFile(logFile), "\r\n#"), 99000u);
}

// Builds 201 nested folders (work, work/e1, work/e1/e2, …), each with an f.txt that holds foo and
// its depth.
TEST_F(LargeTree, TwoHundredFoldersDeep) {
  std::string folder = work;
  std::vector<std::string> files;
  for (int depth = 0; depth <= 200; ++depth) {
    if (depth > 0) folder += "/e" + std::to_string(depth);
    MakeDirs(folder);
    files.push_back(folder + "/f.txt");
    WriteFile(files.back(), "foo " + std::to_string(depth) + "\r\n");
  }
  RunResult r = RunTw("*.txt", {"-V"});
  ASSERT_TRUE(EndedCleanly(r));
  // Each folder's files before those of its subfolders.
  size_t at = 0;
  for (size_t d = 0; d < files.size(); ++d) {
    // The search starts at the previous match, so depth d is only found if it is reported after
    // depth d − 1.
    const size_t next = r.out.find("Bearbeite: \"" + files[d] + "\"..." + kChanged, at);
    ASSERT_NE(next, std::string::npos) << "depth " << d << " missing or out of order";
    at = next;
    EXPECT_EQ(ReadFile(files[d]), "bar " + std::to_string(d) + "\r\n");
  }
  // Together with the ordered search above, no file may be reported twice and no extra file may
  // appear.
  EXPECT_EQ(Count(r.out, "Bearbeite: "), files.size());
}

// Reads a file named by components below a folder, one openat at a time, so
// that the whole path may exceed PATH_MAX.
std::string ReadBelow(const std::string& root, const std::vector<std::string>& parts) {
  // Each component is opened relative to the previous descriptor, and the parent is closed right
  // away. A failed open leaves fd negative, which ends the loop.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (size_t i = 0; i + 1 < parts.size() && fd >= 0; ++i) {
    int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  // The last component is the file itself. Any failure on the way yields the marker text rather
  // than an exception, so the caller's comparison simply fails.
  int f = fd >= 0 ? ::openat(fd, parts.back().c_str(), O_RDONLY) : -1;
  if (fd >= 0) ::close(fd);
  if (f < 0) return "(unreadable)";
  std::string data;
  char buf[4096];
  // Reads until end of file. A read error ends the loop and keeps what was read so far.
  for (ssize_t n; (n = ::read(f, buf, sizeof buf)) > 0;) data.append(buf, size_t(n));
  ::close(f);
  return data;
}

// Creates 24 levels with mkdirat/openat, each folder named with 250 x's, so no call ever needs the
// full path. Every level gets an f.txt holding foo CR LF.
TEST_F(ProgramTest, PathsLongerThanPathMax) {
  const std::string longName(250, 'x');
  int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<std::string> parts;
  struct Placed {
    std::vector<std::string> parts;
    std::string path;
  };
  std::vector<Placed> files;
  std::string path = work;
  for (int depth = 0; depth < 24; ++depth) {
    if (depth > 0) {
      ASSERT_EQ(::mkdirat(fd, longName.c_str(), 0755), 0);
      int next = ::openat(fd, longName.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      parts.push_back(longName);
      path += "/" + longName;
    }
    int f = ::openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "foo\r\n", 5), 5);
    ::close(f);
    auto p = parts;
    p.push_back("f.txt");
    files.push_back({p, path + "/f.txt"});
  }
  ::close(fd);
  // Twenty-three components of 251 bytes each come to 5,773 bytes before work and /f.txt, far
  // above Linux's 4,096.
  ASSERT_GT(files.back().path.size(), size_t(PATH_MAX));

  RunResult r = RunTw("*.txt", {"-V"});
  ASSERT_TRUE(EndedCleanly(r));
  const auto outcomes = Outcomes(r.out);
  for (const Placed& f : files) {
    const auto shown = outcomes.find(f.path);
    // A file counts as changed only if it was reported exactly once, with kChanged.
    const bool changed = shown != outcomes.end() && shown->second == std::vector<std::string>{kChanged};
    // Whatever was reported, the disk must agree with it: bar if changed, otherwise still foo. So
    // no file is lost or left half written.
    EXPECT_EQ(ReadBelow(work, f.parts), changed ? "bar\r\n" : "foo\r\n") << f.path.size();
    // With room for the temporary file's longer name the file is reachable.
    if (f.path.size() + 20 < size_t(PATH_MAX)) {
      EXPECT_TRUE(changed) << f.path.size();
    }
  }
  // No temporary file, whose name would contain .twtmp, may be left anywhere under tmp.
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

TEST_F(ProgramTest, AwkwardFileNamesAreKeptExactly) {
  // Names that look like options, carry quoting, shell or glob characters, a line break or a tab,
  // non-ASCII or invalid UTF-8 bytes, a leading dot or space, or reach 255 bytes (251 + ".txt").
  const std::vector<std::string> names = {
      "-V.txt", "--help.txt", "-S:x.txt", "a|b.txt", "an\"f\xC3\xBChrung.txt", "apo'stroph.txt",
      "neue\nzeile.txt", "ung\xFCltig.txt", "ung\xC3\x28ltig.txt", " vorne leer.txt", "stern*.txt", "frage?.txt",
      "back\\slash.txt", "tab\t.txt", "\xE2\x82\xAC.txt", "\xF0\x9F\x98\x80.txt", ".versteckt.txt",
      std::string(251, 'n') + ".txt"};  // as long as a name may be
  for (size_t i = 0; i < names.size(); ++i) WriteFile(work + "/" + names[i], "foo " + std::to_string(i) + "\r\n");
  // A name with a non-UTF-8 byte that holds no foo, so it must be reported as left alone.
  const std::string unchanged = work + "/belassen\xFF.txt";
  WriteFile(unchanged, "nichts\r\n");
  RunResult r = RunTw("*.txt");
  ASSERT_TRUE(EndedCleanly(r));
  EXPECT_EQ(Count(r.out, kChanged), names.size()) << r.out;
  EXPECT_EQ(Count(r.out, kLeft), 1u);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(ReadFile(work + "/" + names[i]), "bar " + std::to_string(i) + "\r\n") << names[i];
  EXPECT_EQ(ReadFile(unchanged), "nichts\r\n");
  std::set<std::string> expectedPaths;
  for (const std::string& n : names) expectedPaths.insert(work + "/" + n);
  expectedPaths.insert(unchanged);
  const auto all = AllPaths(work);
  // Comparing the full set of paths shows that no file was renamed, duplicated or left behind
  // under a changed name.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), expectedPaths) << "names must round-trip exactly";
  // The log must contain the entry text "#1: " once, after a line break.
  EXPECT_EQ(Count(ReadFile(logFile), "\r\n#1: "), 1u);
}

TEST_F(ProgramTest, SpecialFilesAreNeverOpened) {
  const std::string fifo = work + "/spezial-fifo.txt", sock = work + "/spezial-sock.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO without .txt in its name, matched only because this run's mask is *.
  ASSERT_EQ(::mkfifo((work + "/spezial-fifo-ordner").c_str(), 0644), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array that must hold the path and its terminating NUL.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A link to the FIFO: following it would reach a special file too.
  ASSERT_EQ(::symlink("spezial-fifo.txt", (work + "/spezial-link.txt").c_str()), 0);
  // Only root may create device nodes, so those two cases are skipped otherwise.
  const bool devices = IsRoot();
  if (devices) {
    // Character devices with the numbers of the system's null and zero devices; reading them would
    // return nothing or endless zeros.
    ASSERT_EQ(::mknod((work + "/spezial-null.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((work + "/spezial-zero.txt").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
  }
  MakeDirs(work + "/unter");
  WriteFile(work + "/normal.txt", "foo\r\n");
  WriteFile(work + "/unter/innen.txt", "foo\r\n");
  const std::string report = tmp / "report";
  RunOptions o;
  // With nth 0 the fault library fails no call. It only counts the opens whose path contains
  // "spezial" and writes the total to report when the program exits.
  o.env = Fault("open", 0, "EIO", "spezial", report);
  // Opening a FIFO with no writer blocks. The 20-second limit turns such a block into a failed run
  // instead of a hung test.
  o.timeoutMs = 20000;

  RunResult r = RunTw("*", {"-V"}, o);
  ::close(s);

  ASSERT_TRUE(EndedCleanly(r)) << "a special file must not hold the run up";
  const Expected expected = {{work + "/normal.txt", {kChanged}}, {work + "/unter/innen.txt", {kChanged}}};
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  // A count of zero means no open of any special path was even tried.
  EXPECT_EQ(ReadFile(report), "calls 0\n") << "a special file was opened";
  struct stat st;
  // stat follows nothing here. The FIFO must not have been replaced by a regular file.
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((work + "/spezial-link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  if (devices) {
    ASSERT_EQ(::stat((work + "/spezial-null.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST_F(ProgramTest, LinkCyclesEndAtTheFolderAlreadyBeingWalked) {
  MakeDirs(work + "/sub");
  MakeDirs(work + "/x");
  MakeDirs(work + "/y");
  WriteFile(work + "/a.txt", "foo\r\n");
  WriteFile(work + "/sub/b.txt", "foo\r\n");
  WriteFile(work + "/x/c.txt", "foo\r\n");
  WriteFile(work + "/y/d.txt", "foo\r\n");
  // hoch and wurzel lead back to work, selbst leads to sub itself, and zu-y and zu-x point x and y
  // at each other.
  ASSERT_EQ(::symlink("..", (work + "/sub/hoch").c_str()), 0);
  ASSERT_EQ(::symlink(".", (work + "/sub/selbst").c_str()), 0);
  ASSERT_EQ(::symlink(work.c_str(), (work + "/sub/wurzel").c_str()), 0);
  ASSERT_EQ(::symlink("../y", (work + "/x/zu-y").c_str()), 0);
  ASSERT_EQ(::symlink("../x", (work + "/y/zu-x").c_str()), 0);
  RunOptions o;
  o.timeoutMs = 20000;
  RunResult r = RunTw("*.txt", {"-V"}, o);
  ASSERT_TRUE(EndedCleanly(r));
  // A folder reached again through a link is passed over: every folder is
  // walked once per run.
  const Expected expected = {
      {work + "/a.txt", {kChanged}},          {work + "/sub/b.txt", {kChanged}},
      {work + "/x/c.txt", {kChanged}},        {work + "/x/zu-y/d.txt", {kChanged}},
  };
  // The map also fixes the order: y is first reached through x/zu-y, so d.txt is reported under
  // that path and work/y is then passed over.
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  // Each real file is changed exactly once, whichever path reached it.
  for (const char* f : {"/a.txt", "/sub/b.txt", "/x/c.txt", "/y/d.txt"}) EXPECT_EQ(ReadFile(work + f), "bar\r\n");
}

TEST_F(ProgramTest, LinksToFilesOutsideTheTreeStayLinks) {
  const std::string outside = tmp / "draussen";
  MakeDirs(outside);
  // Each target gets a different mode, so a rewrite that resets permissions would be caught.
  WriteFile(outside + "/ziel1.txt", "eins foo\r\n", 0640);
  WriteFile(outside + "/ziel2.txt", "zwei foo\r\n", 0444);
  WriteFile(outside + "/ziel3.txt", "drei foo\r\n", 0600);
  struct Link {
    std::string name, target;
  };
  // kette.txt reaches ziel3.txt through a second link. That link's name lacks .txt, and its target
  // contains a ./ component.
  const std::vector<Link> links = {
      {"relativ.txt", "../draussen/ziel1.txt"},
      {"absolut.txt", outside + "/ziel2.txt"},
      {"kette.txt", "kette.zwischen"},
      {"kette.zwischen", "../draussen/./ziel3.txt"},
  };
  for (const Link& l : links) ASSERT_EQ(::symlink(l.target.c_str(), (work + "/" + l.name).c_str()), 0);
  RunResult r = RunTw("*.txt");
  ASSERT_TRUE(EndedCleanly(r));
  // Three .txt links lead to three distinct targets; kette.zwischen itself does not match the
  // mask.
  EXPECT_EQ(Count(r.out, kChanged), 3u) << r.out;
  for (const Link& l : links) {
    char buf[PATH_MAX];
    // readlink fails with n < 0 if the name has become a regular file. It does not NUL-terminate,
    // so n gives the length.
    ssize_t n = ::readlink((work + "/" + l.name).c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0) << l.name << " is no longer a link";
    EXPECT_EQ(std::string(buf, size_t(n)), l.target);
  }
  EXPECT_EQ(ReadFile(outside + "/ziel1.txt"), "eins bar\r\n");
  EXPECT_EQ(ReadFile(outside + "/ziel2.txt"), "zwei bar\r\n");
  EXPECT_EQ(ReadFile(outside + "/ziel3.txt"), "drei bar\r\n");
  EXPECT_EQ(Octal(ModeOf(outside + "/ziel1.txt")), "640");
  EXPECT_EQ(Octal(ModeOf(outside + "/ziel2.txt")), "444");
  EXPECT_EQ(Octal(ModeOf(outside + "/ziel3.txt")), "600");
  // No temporary or extra file may remain next to the targets, nor next to the links.
  EXPECT_EQ(AllPaths(outside).size(), 3u);
  EXPECT_EQ(AllPaths(work).size(), links.size());
}

TEST_F(ProgramTest, HardLinkedFileKeepsOneInode) {
  // h3 lies in tmp, outside the mask, so it is a third name the program never visits.
  const std::string h1 = work + "/h1.txt", h2 = work + "/h2.txt", h3 = tmp / "h3.txt";
  // A read-only mode that must survive the rewrite.
  WriteFile(h1, "foo\r\n", 0444);
  ASSERT_EQ(::link(h1.c_str(), h2.c_str()), 0);
  ASSERT_EQ(::link(h1.c_str(), h3.c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(h1.c_str(), &before), 0);
  RunResult r = RunTw("*.txt");
  ASSERT_TRUE(EndedCleanly(r));
  // The second name in the walked folder is the same file: passed over.
  const Expected expected = {{h1, {kChanged}}};
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  for (const std::string& p : {h1, h2, h3}) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The same inode and a link count of 3 show the file was rewritten in place. Replacing it
    // under one name would have split the three names apart.
    EXPECT_EQ(st.st_ino, before.st_ino) << p;
    EXPECT_EQ(st.st_nlink, 3u);
    EXPECT_EQ(Octal(st.st_mode & 07777), "444");
    EXPECT_EQ(ReadFile(p), "bar\r\n") << p;
  }
}

}  // namespace
}  // namespace rel
