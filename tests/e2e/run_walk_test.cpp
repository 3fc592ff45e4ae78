// The folder walk as a whole run shows it: sorted, depth-first order with
// log numbers across folders, masks against folders, the program's own files
// passed over, case rules, links and cycles, and on POSIX the entries that
// are no regular files and a rewrite that the file system refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class RunWalk : public RunTest {};

// Created out of order and in mixed case: each folder's files by their
// upper-cased names ("A_B" after "ALPHA": "_" is above the letters), then its
// subfolders in the same order, each finished whole; names with a leading "."
// (hidden under Wine) and a folder without matching files are walked too.
// The log numbers run on across folders.
TEST_F(RunWalk, SortedDepthFirstOrderAndLogNumbersAcrossFolders) {
  install("alt", "neu");
  for (const char* f : {"zeta.txt", "Gamma.txt", "Beta.TXT", "a_b.txt", ".punkt.txt", "zweig/z.txt",
                        "mitte/tief/y.txt", "Ast/Knospe/x.txt", "Ast/blatt.txt", ".versteckt/v.txt"})
    tmp.write(std::string("Baum/") + f, "nichts\r\n");
  tmp.write("Baum/alpha.txt", "alt\r\n");
  tmp.write("Baum/notiz.doc", "alt\r\n");

  const RunResult r = runProg({"{tmp}{/}Baum{/}*.txt", "/V"});

  const std::vector<std::string> left = {
      "Baum/.punkt.txt", "Baum/a_b.txt", "Baum/Beta.TXT", "Baum/Gamma.txt", "Baum/zeta.txt",
      "Baum/.versteckt/v.txt", "Baum/Ast/blatt.txt", "Baum/Ast/Knospe/x.txt",
      "Baum/mitte/tief/y.txt", "Baum/zweig/z.txt"};
  std::string lines = line(left[0], "Belassen!") + line("Baum/alpha.txt", "Verändert!");
  for (size_t i = 1; i < left.size(); ++i) lines += line(left[i], "Belassen!");
  expectRun(r, opening(at("Baum/*.txt"), false, true) + "\r\n" + lines +
                   closing("Von 11 Dateien wurden 10 nicht geändert!"));
  EXPECT_EQ(ReadBytes(logFile()), logText(left));
  EXPECT_EQ(ReadBytes(tmp / "Baum/alpha.txt"), "neu\r\n");
  EXPECT_EQ(ReadBytes(tmp / "Baum/notiz.doc"), "alt\r\n");
}

// A folder whose name matches the mask is never processed as a file; with
// subfolders it is entered, and the one line end before the first file
// comes also when that file lies in a subfolder.
TEST_F(RunWalk, FolderMatchingTheMask) {
  install("alt", "neu");
  tmp.write("Daten/Ordner.txt/innen.txt", "alt\r\n");
  tmp.write("Daten/x.dat", "alt\r\n");

  expectRun(runProg({"{tmp}{/}Daten{/}*.txt"}),
            opening(at("Daten/*.txt")) + "\r\n" + "Speichere Logdatei \"" + b.path(logFile()) +
                "\"...OK.\r\n\r\n\r\nEs wurden keine entsprechenden Dateien gefunden!\r\n\r\n");
  EXPECT_EQ(ReadBytes(tmp / "Daten/Ordner.txt/innen.txt"), "alt\r\n");

  expectRun(runProg({"{tmp}{/}Daten{/}*.txt", "/V"}),
            opening(at("Daten/*.txt"), false, true) + "\r\n" +
                line("Daten/Ordner.txt/innen.txt", "Verändert!") +
                closing("Von 1 Datei wurden 0 nicht geändert!"));
  EXPECT_EQ(ReadBytes(tmp / "Daten/Ordner.txt/innen.txt"), "neu\r\n");
  EXPECT_EQ(ReadBytes(tmp / "Daten/x.dat"), "alt\r\n");
}

// A plain file name with subfolders: that name in every folder of the tree,
// whatever the case of its letters, and no other name.
TEST_F(RunWalk, PlainFileNameInEveryFolder) {
  install("alt", "neu");
  tmp.write("x/Liste.txt", "alt\r\n");
  tmp.write("x/a/LISTE.TXT", "alt\r\n");
  tmp.write("x/a/b/liste.txt", "nichts\r\n");
  tmp.write("x/a/Listen.txt", "alt\r\n");

  const RunResult r = runProg({"{tmp}{/}x{/}Liste.txt", "/V"});

  expectRun(r, opening(at("x/Liste.txt"), false, true) + "\r\n" + line("x/Liste.txt", "Verändert!") +
                   line("x/a/LISTE.TXT", "Verändert!") + line("x/a/b/liste.txt", "Belassen!") +
                   closing("Von 3 Dateien wurde 1 nicht geändert!"));
  EXPECT_EQ(ReadBytes(tmp / "x/a/LISTE.TXT"), "neu\r\n");
  EXPECT_EQ(ReadBytes(tmp / "x/a/Listen.txt"), "alt\r\n");
  EXPECT_EQ(ReadBytes(logFile()), logText({"x/a/b/liste.txt"}));
}

// The search, replace and log files at their default paths (beside the
// program on Windows, in the current folder on POSIX), in the walked folder
// and matching the mask: no line, no count.
TEST_F(RunWalk, OwnFilesAtTheirDefaultPathsArePassedOver) {
  install("alt", "neu");
  const std::string logName = b.defaultNames(prog).log;
  tmp.write(home(logName), "alt\r\n");
  tmp.write(home("Daten.txt"), "alt\r\n");
  tmp.write(home("Daten.log"), "alt\r\n");

  for (const char* mask : {"*.txt", "*.log"}) {
    SCOPED_TRACE(mask);
    const std::string data = home(std::string("Daten") + (mask + 1));
    expectRun(runProg({"{tmp}{/}" + std::string(b.windows() ? "prog{/}" : "") + mask}),
              opening(at(home(mask))) + "\r\n" + line(data, "Verändert!") +
                  closing("Von 1 Datei wurden 0 nicht geändert!"));
    EXPECT_EQ(ReadBytes(tmp / data), "neu\r\n");
  }
  EXPECT_EQ(ReadBytes(tmp / home("Suchen.txt")), "alt");
  EXPECT_EQ(ReadBytes(tmp / home("Ersetzen.txt")), "neu");
  EXPECT_EQ(ReadBytes(logFile()), logText({}));
}

// The three files named by switches relative to the current folder, which
// is the walked folder. The exclusion ignores the case of ASCII letters
// only: "LISTE.TXT" passes over "liste.txt", "ÄRGER.TXT" does not pass over
// "ärger.txt".
struct OwnFilesCase {
  const char* name;
  const char* log;    // the /L value
  const char* other;  // a file beside the data file, or nullptr
  bool otherProcessed;
};

void PrintTo(const OwnFilesCase& c, std::ostream* os) { *os << c.name; }

class RunOwnFiles : public RunTest, public ::testing::WithParamInterface<OwnFilesCase> {};

TEST_P(RunOwnFiles, RelativeSwitchPathsArePassedOver) {
  const OwnFilesCase& c = GetParam();
  tmp.write("W/muster.txt", "alt");
  tmp.write("W/ersatz.txt", "neu");
  tmp.write("W/daten.txt", "alt\r\n");
  if (c.other) tmp.write(std::string("W/") + c.other, "nichts\r\n");

  const RunResult r = run(arguments({"*.txt", "/S:muster.txt", "/E:ersatz.txt", "/L:" + std::string(c.log)}),
                          Stdin::OpenPipe, tmp / "W");

  std::string expected = opening(at("W/*.txt"), false, false, "muster.txt", "ersatz.txt", c.log) + "\r\n" +
                         line("W/daten.txt", "Verändert!");
  if (c.otherProcessed) expected += line(std::string("W/") + c.other, "Belassen!");
  expected += "\r\nSpeichere Logdatei \"" + std::string(c.log) + "\"...OK.\r\n\r\n" +
              (c.otherProcessed ? "Von 2 Dateien wurde 1 nicht geändert!\r\n"
                                : "Von 1 Datei wurden 0 nicht geändert!\r\n");
  expectOutput(r, expected);
  EXPECT_EQ(ReadBytes(tmp / "W/daten.txt"), "neu\r\n");
  EXPECT_EQ(ReadBytes(tmp / "W/muster.txt"), "alt");
}

INSTANTIATE_TEST_SUITE_P(Run, RunOwnFiles, ::testing::Values(
    OwnFilesCase{"SameCase", "liste.txt", "liste.txt", false}),
    [](const ::testing::TestParamInfo<OwnFilesCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(WindowsRun, RunOwnFiles, ::testing::Values(
    OwnFilesCase{"AsciiCaseIgnored", "LISTE.TXT", "liste.txt", false}),
    [](const ::testing::TestParamInfo<OwnFilesCase>& p) { return std::string(p.param.name); });

// POSIX: path text compares exactly, so a data file whose name differs from
// one of the program's files only in case is processed. (Wine converts a
// non-ASCII command line by the host's locale.)
INSTANTIATE_TEST_SUITE_P(PosixRun, RunOwnFiles, ::testing::Values(
    OwnFilesCase{"AsciiCaseCounts", "LISTE.TXT", "liste.txt", true},
    OwnFilesCase{"UmlautCaseCounts", "ÄRGER.TXT", "ärger.txt", true}),
    [](const ::testing::TestParamInfo<OwnFilesCase>& p) { return std::string(p.param.name); });

// The program's files named through a link to the walked folder are still
// its own: recognised by identity, not only by path text.
TEST_F(RunWalk, OwnFilesThroughALinkArePassedOver) {
  tmp.write("W/muster.txt", "alt");
  tmp.write("W/ersatz.txt", "neu");
  tmp.write("W/liste.txt", "alt\r\n");
  tmp.write("W/daten.txt", "alt\r\n");
  fs::create_directory_symlink("W", tmp / "verweis");
  const std::string via = std::string("verweis") + b.separator();

  const RunResult r = run(arguments({"{tmp}{/}W{/}*.txt", "/S:" + via + "muster.txt", "/E:" + via + "ersatz.txt",
                                     "/L:" + via + "liste.txt"}),
                          Stdin::OpenPipe, tmp.path());

  expectOutput(r, opening(at("W/*.txt"), false, false, via + "muster.txt", via + "ersatz.txt", via + "liste.txt") +
                      "\r\n" + line("W/daten.txt", "Verändert!") + "\r\nSpeichere Logdatei \"" + via +
                      "liste.txt\"...OK.\r\n\r\nVon 1 Datei wurden 0 nicht geändert!\r\n");
  EXPECT_EQ(ReadBytes(tmp / "W/daten.txt"), "neu\r\n");
  EXPECT_EQ(ReadBytes(tmp / "W/muster.txt"), "alt");
  EXPECT_EQ(ReadBytes(tmp / "W/ersatz.txt"), "neu");
}

// Case is ignored unless "/G" asks for it; the replacement keeps its own case.
struct CaseCase {
  const char* name;
  std::vector<std::string> args;
  const char* a;  // a.txt afterwards
  bool bChanged;  // b.txt ("ALT")
};

void PrintTo(const CaseCase& c, std::ostream* os) { *os << c.name; }

class RunCase : public RunTest, public ::testing::WithParamInterface<CaseCase> {};

TEST_P(RunCase, MatchCase) {
  const CaseCase& c = GetParam();
  install("alt", "neu");
  tmp.write("a.txt", "Alt alt ALT\r\n");
  tmp.write("b.txt", "ALT\r\n");
  std::vector<std::string> args = {"{tmp}{/}*.txt"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const RunResult r = runProg(args);

  expectRun(r, opening(at("*.txt"), !c.args.empty()) + "\r\n" + line("a.txt", "Verändert!") +
                   line("b.txt", c.bChanged ? "Verändert!" : "Belassen!") +
                   closing(c.bChanged ? "Von 2 Dateien wurden 0 nicht geändert!"
                                      : "Von 2 Dateien wurde 1 nicht geändert!"));
  EXPECT_EQ(ReadBytes(tmp / "a.txt"), c.a);
  EXPECT_EQ(ReadBytes(tmp / "b.txt"), c.bChanged ? "neu\r\n" : "ALT\r\n");
}

INSTANTIATE_TEST_SUITE_P(Run, RunCase, ::testing::Values(
    CaseCase{"Ignored", {}, "neu neu neu\r\n", true},
    CaseCase{"Matched", {"/G"}, "Alt neu ALT\r\n", false},
    CaseCase{"MatchedLowerSwitch", {"/g"}, "Alt neu ALT\r\n", false}),
    [](const ::testing::TestParamInfo<CaseCase>& p) { return std::string(p.param.name); });

// Links: a link to a folder is entered, a link back up the walked path is
// not (no cycle); a link to a file is processed through it, its target
// rewritten and the link left a link.
TEST_F(RunWalk, LinksAreFollowedWithoutCycles) {
  install("alt", "neu");
  tmp.write("Baum/a.txt", "alt\r\n");
  tmp.write("Baum/unter/b.txt", "alt\r\n");
  tmp.write("Anders/c.txt", "alt\r\n");
  tmp.write("ziel.dat", "alt\r\n");
  fs::create_directory_symlink("..", tmp / "Baum/unter/zurueck");
  fs::create_directory_symlink("../Anders", tmp / "Baum/extern");
  fs::create_symlink("../ziel.dat", tmp / "Baum/verweis.txt");

  const RunResult r = runProg({"{tmp}{/}Baum{/}*.txt", "/V"});

  expectRun(r, opening(at("Baum/*.txt"), false, true) + "\r\n" + line("Baum/a.txt", "Verändert!") +
                   line("Baum/verweis.txt", "Verändert!") + line("Baum/extern/c.txt", "Verändert!") +
                   line("Baum/unter/b.txt", "Verändert!") +
                   closing("Von 4 Dateien wurden 0 nicht geändert!"));
  EXPECT_EQ(ReadBytes(tmp / "ziel.dat"), "neu\r\n");
  EXPECT_EQ(ReadBytes(tmp / "Anders/c.txt"), "neu\r\n");
  EXPECT_TRUE(fs::is_symlink(tmp / "Baum/verweis.txt")) << "the link was replaced by a file";
  EXPECT_EQ(fs::read_symlink(tmp / "Baum/verweis.txt"), "../ziel.dat");
}

// Each folder and file at most once per run: 40 levels of folders, each with
// two links to the next (2^40 ways down) and a file at the bottom, which has
// a hard link and a link at the top. The file is processed once, on the
// first way (files of a folder come before its subfolders); the other ways
// are passed over without a line or a count.
TEST_F(RunWalk, EachFolderAndFileOnce) {
  install("foo", "foo!");
  constexpr int kLevels = 40;
  tmp.mkdir("Baum");
  for (int i = 1; i <= kLevels; ++i) tmp.mkdir("S" + std::to_string(i));
  for (int i = 0; i < kLevels; ++i) {
    const std::string from = i == 0 ? "Baum" : "S" + std::to_string(i);
    const std::string to = "../S" + std::to_string(i + 1);
    fs::create_directory_symlink(to, tmp / (from + "/a"));
    fs::create_directory_symlink(to, tmp / (from + "/b"));
  }
  const std::string bottom = "S" + std::to_string(kLevels) + "/f.txt";
  tmp.write(bottom, "foo\r\n");
  fs::create_hard_link(tmp / bottom, tmp / "Baum/g.txt");
  fs::create_symlink("../" + bottom, tmp / "Baum/h.txt");

  const RunResult r = runProg({"{tmp}{/}Baum{/}*.txt", "/V"});

  expectRun(r, opening(at("Baum/*.txt"), false, true) + "\r\n" + line("Baum/g.txt", "Verändert!") +
                   closing("Von 1 Datei wurden 0 nicht geändert!"));
  EXPECT_EQ(ReadBytes(tmp / bottom), "foo!\r\n");
}

class PosixRunWalk : public RunTest {};

// Control characters in names (line breaks, escape sequences, C1 controls,
// DEL) are shown as "?" on the console and in the log: no forged lines.
TEST_F(PosixRunWalk, ControlCharactersInNamesShowAsQuestionMarks) {
  install("alt", "neu");
  const std::string forged = "a\r\nBearbeite: \"x\"...Ver\xC3\xA4ndert!\x1B[2J\x07.txt";
  const std::string c1 = "b\xC2\x85\x7F\xC2\x9B" "1m.txt";
  tmp.write("d/" + forged, "nichts\r\n");
  tmp.write("d/" + c1, "nichts\r\n");
  const std::string forgedShown = "a??Bearbeite: \"x\"...Ver\xC3\xA4ndert!?[2J?.txt";
  const std::string c1Shown = "b???1m.txt";

  const RunResult r = runProg({"{tmp}/d/*.txt"});

  expectRun(r, opening(at("d/*.txt")) + "\r\n" + line("d/" + forgedShown, "Belassen!") +
                   line("d/" + c1Shown, "Belassen!") + closing("Von 2 Dateien wurden 2 nicht geändert!"));
  EXPECT_EQ(ReadBytes(logFile()), logText({"d/" + forgedShown, "d/" + c1Shown}));
}

// A FIFO is passed over like a folder (never opened: the run would hang); a
// link to nothing is a file that cannot be read; a name that is not valid
// UTF-8 shows U+FFFD on the console and its file is rewritten under its own
// name.
TEST_F(PosixRunWalk, EntriesThatAreNoRegularFiles) {
  install("alt", "neu");
  tmp.write("d/a.txt", "alt\r\n");
  ASSERT_EQ(::mkfifo((tmp / "d/rohr.txt").c_str(), 0644), 0);
  fs::create_symlink("fehlt", tmp / "d/kaputt.txt");
  tmp.write("d/\xE4.txt", "alt\r\n");
  const std::vector<std::string> before = Listing(tmp / "d");

  const RunResult r = runProg({"{tmp}/d/*.txt"});

  expectRun(r, opening(at("d/*.txt")) + "\r\n" + line("d/a.txt", "Verändert!") +
                   line("d/kaputt.txt", "Lesefehler! (Taste)...") +
                   line("d/\xEF\xBF\xBD.txt", "Verändert!") +
                   closing("Von 3 Dateien wurden 0 nicht geändert!"),
            2);
  EXPECT_EQ(ReadBytes(tmp / "d/\xE4.txt"), "neu\r\n");
  EXPECT_TRUE(S_ISFIFO(LinkStatus(tmp / "d/rohr.txt").st_mode));
  EXPECT_TRUE(fs::is_symlink(tmp / "d/kaputt.txt"));
  EXPECT_EQ(Listing(tmp / "d"), before);
}

// A rewrite that fails for real: the folder refuses new files to the user
// who runs the program (root passes every check, so run as nobody). The
// message, the original bytes and mode, and no temporary file left.
TEST_F(PosixRunWalk, FailedRewriteLeavesTheOriginal) {
  install("alt", "neu");
  const std::string a = tmp.write("zu/a.txt", "alt\r\n");
  tmp.write("zu/b.txt", "nichts\r\n");
  ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  std::vector<std::string> argv = b.command({b.path(tmp / "zu/*.txt")}, prog);
  if (::geteuid() == 0) {
    // The run's folder {tmp} (log file), the program and a.txt belong to
    // nobody, the folder zu to root.
    for (const std::string& p : {tmp.path(), prog, tmp / "Suchen.txt", tmp / "Ersetzen.txt", a})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  } else {
    ASSERT_EQ(::chmod((tmp / "zu").c_str(), 0555), 0);
  }
  const std::vector<std::string> before = Listing(tmp / "zu");
  RunOptions o;
  o.cwd = tmp.path();
  o.env = b.environment();
  o.timeoutMs = b.timeoutMs();

  const RunResult r = RunRedirected(argv, o);

  expectRun(r, opening(at("zu/*.txt")) + "\r\n" + line("zu/a.txt", "Schreibfehler! (Taste)...") +
                   line("zu/b.txt", "Belassen!") + closing("Von 2 Dateien wurde 1 nicht geändert!"), 2);
  EXPECT_EQ(ReadBytes(a), "alt\r\n");
  EXPECT_EQ(Status(a).st_mode & 07777, 0444u);
  EXPECT_EQ(Listing(tmp / "zu"), before);
  EXPECT_EQ(ReadBytes(logFile()), logText({"zu/b.txt"}));
}

}  // namespace
}  // namespace e2e
