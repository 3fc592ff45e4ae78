// The run from the settings echo to the report: a whole run over a folder
// tree, a run that finds no file, the report sentence for various counts,
// digit grouping at 1000 files, and the log file's own failures.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace e2e {
namespace {

class RunSequence : public RunTest {};

// Two files in a folder and two in its subfolder, one of them write-protected
// (and hidden where that exists): files before subfolders, the changed files
// rewritten, the unchanged ones untouched and logged, every file's
// protection back afterwards, exactly.
TEST_F(RunSequence, WholeRunOverATreeWithAWriteProtectedFile) {
  install("alt", "neu");
  tmp.write("Texte/Brief.txt", "Ein alter Brief.\r\n");
  tmp.write("Texte/Notiz.txt", "Nur eine Notiz.\r\n");
  const std::string alt = tmp.write("Texte/Archiv/Alt.txt", "Nichts hier.\r\n");
  const std::string liste = tmp.write("Texte/Archiv/Liste.txt", "Alte Liste\r\n");
  const bool root = ::geteuid() == 0;
  // Wine shows a file without write permission as read-only.
  ASSERT_EQ(::chmod(liste.c_str(), 0440), 0);
  ASSERT_EQ(::chmod(alt.c_str(), 0604), 0);
  if (b.windows()) {
    windowsSetAttribute(liste, "+h");
  } else if (root) {
    // Owner and group must survive the rewrite too (only root can give a file away).
    ASSERT_EQ(::chown(liste.c_str(), 65534, 65534), 0);
  }
  for (const char* f : {"Texte/Notiz.txt", "Texte/Archiv/Alt.txt"}) SetOldTime(tmp / f);
  std::vector<std::string> before = Listing(tmp.path());

  const RunResult r = runProg({"{tmp}{/}Texte{/}*.txt", "/V"});

  expectRun(r, opening(at("Texte/*.txt"), false, true) + "\r\n" +
                   line("Texte/Brief.txt", "Verändert!") +
                   line("Texte/Notiz.txt", "Belassen!") +
                   line("Texte/Archiv/Alt.txt", "Belassen!") +
                   line("Texte/Archiv/Liste.txt", "Verändert!") +
                   closing("Von 4 Dateien wurden 2 nicht geändert!"));
  EXPECT_EQ(ReadBytes(tmp / "Texte/Brief.txt"), "Ein neuer Brief.\r\n");
  EXPECT_EQ(ReadBytes(liste), "neue Liste\r\n");
  EXPECT_EQ(ReadBytes(tmp / "Texte/Notiz.txt"), "Nur eine Notiz.\r\n");
  EXPECT_EQ(ReadBytes(alt), "Nichts hier.\r\n");
  for (const char* f : {"Texte/Notiz.txt", "Texte/Archiv/Alt.txt"})
    EXPECT_TRUE(HasOldTime(tmp / f)) << f << " was written although nothing changed";
  EXPECT_EQ(ReadBytes(logFile()), logText({"Texte/Notiz.txt", "Texte/Archiv/Alt.txt"}));
  // Nothing left behind but the log file.
  before.push_back(home(b.defaultNames(prog).log));
  std::sort(before.begin(), before.end());
  EXPECT_EQ(Listing(tmp.path()), before);

  if (b.windows()) {
    const std::map<std::string, std::string> attributes = windowsAttributes(tmp / "Texte");
    EXPECT_EQ(attributes.at(at("Texte/Archiv/Liste.txt")), "AHR");
    EXPECT_EQ(attributes.at(at("Texte/Brief.txt")), "A");
    EXPECT_EQ(attributes.at(at("Texte/Archiv/Alt.txt")), "A");
  } else {
    const struct stat st = Status(liste);
    EXPECT_EQ(st.st_mode & 07777, 0440u) << "permission bits not restored exactly";
    EXPECT_EQ(Status(alt).st_mode & 07777, 0604u) << "permission bits not restored exactly";
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
  }
}

// No file matches: the log holds "(Keine)", the report its two empty lines
// and the message. The old log file was write-protected (and hidden where
// that exists) and longer than the new one: it is replaced whole and is
// writable afterwards.
TEST_F(RunSequence, NoMatchingFileAndAnOldWriteProtectedLog) {
  install("alt", "neu");
  tmp.write("Texte/Brief.txt", "Ein alter Brief.\r\n");
  tmp.write(home(b.defaultNames(prog).log), std::string(5000, 'x'));
  ASSERT_EQ(::chmod(logFile().c_str(), 0444), 0);
  if (b.windows()) {
    windowsSetAttribute(logFile(), "+h");
    ASSERT_EQ(windowsAttributes(tmp / "prog").at(b.path(logFile())), "AHR");
  }

  const RunResult r = runProg({"{tmp}{/}Texte{/}*.doc"});

  expectRun(r, opening(at("Texte/*.doc")) + "\r\n" +
                   "Speichere Logdatei \"" + b.path(logFile()) + "\"...OK.\r\n" +
                   "\r\n\r\nEs wurden keine entsprechenden Dateien gefunden!\r\n\r\n");
  EXPECT_EQ(ReadBytes(logFile()), logText({}));
  EXPECT_EQ(ReadBytes(tmp / "Texte/Brief.txt"), "Ein alter Brief.\r\n");
  if (b.windows()) {
    const std::string attributes = windowsAttributes(tmp / "prog").at(b.path(logFile()));
    EXPECT_EQ(attributes.find('R'), std::string::npos) << attributes;
    EXPECT_EQ(attributes.find('H'), std::string::npos) << attributes;
  } else {
    EXPECT_NE(Status(logFile()).st_mode & S_IWUSR, 0u) << "log file still write-protected";
  }
}

// A search or replace file that cannot be loaded ends the run after its
// message: no walk, no log file, no report.
TEST_F(RunSequence, LoadFailureEndsTheRunBeforeTheWalk) {
  install("alt", "neu");
  tmp.write("a.txt", "alt\r\n");
  const std::string settings = opening(at("a.txt"));
  const std::string echo = settings.substr(0, settings.find("Lade "));
  const std::string such = at(home("Suchen.txt")), ersetz = at(home("Ersetzen.txt"));

  tmp.write(home("Ersetzen.txt"), "\xEF\xBB\xBF\xFF");
  expectRun(runProg({"{tmp}{/}a.txt"}),
            echo + "Lade Suchdatei \"" + such + "\"...OK.\r\n" + "Lade Ersetzdatei \"" + ersetz +
                "\"...Fehler!\r\nDie Ersetzdatei \"" + ersetz + "\" konnte nicht geladen werden!\r\n",
            1);

  std::filesystem::remove(tmp / home("Suchen.txt"));
  expectRun(runProg({"{tmp}{/}a.txt"}), echo + "Die Suchdatei \"" + such + "\" existiert nicht\r\n", 1);

  EXPECT_EQ(ReadBytes(tmp / "a.txt"), "alt\r\n");
  EXPECT_FALSE(std::filesystem::exists(logFile()));
}

// The report sentence for various counts. Each file either holds the search
// text (changed), holds none (left), or cannot be decoded (read failure:
// counted as processed, never as left; without a console the key wait ends
// at once).
enum Kind { C, L, F };

struct ReportCase {
  const char* name;
  std::vector<Kind> files;
  const char* report;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class RunReport : public RunTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(RunReport, SentenceAndLog) {
  const ReportCase& c = GetParam();
  install("alt", "neu");
  std::string lines;
  std::vector<std::string> left;
  for (size_t i = 0; i < c.files.size(); ++i) {
    const std::string name = "d/f" + std::to_string(i + 1) + ".txt";
    const Kind k = c.files[i];
    tmp.write(name, k == C ? "alt\r\n" : k == L ? "nichts\r\n" : "\xEF\xBB\xBF\xFF alt\r\n");
    lines += line(name, k == C ? "Verändert!" : k == L ? "Belassen!" : "Lesefehler! (Taste)...");
    if (k == L) left.push_back(name);
  }

  const RunResult r = runProg({"d{/}*.txt"});

  // A read failure makes the run's exit status 2.
  const bool failed = std::find(c.files.begin(), c.files.end(), F) != c.files.end();
  expectRun(r, opening(at("d/*.txt")) + "\r\n" + lines + closing(c.report), failed ? 2 : 0);
  EXPECT_EQ(ReadBytes(logFile()), logText(left));
  for (size_t i = 0; i < c.files.size(); ++i) {
    const Kind k = c.files[i];
    EXPECT_EQ(ReadBytes(tmp / ("d/f" + std::to_string(i + 1) + ".txt")),
              k == C ? "neu\r\n" : k == L ? "nichts\r\n" : "\xEF\xBB\xBF\xFF alt\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Run, RunReport, ::testing::Values(
    ReportCase{"OneChanged", {C}, "Von 1 Datei wurden 0 nicht geändert!"},
    ReportCase{"OneLeft", {L}, "Von 1 Datei wurde 1 nicht geändert!"},
    ReportCase{"ThreeAllChanged", {C, C, C}, "Von 3 Dateien wurden 0 nicht geändert!"},
    ReportCase{"FiveOneLeft", {C, C, L, C, C}, "Von 5 Dateien wurde 1 nicht geändert!"},
    ReportCase{"FiveTwoLeft", {L, C, C, L, C}, "Von 5 Dateien wurden 2 nicht geändert!"},
    ReportCase{"ReadFailureCountsOnlyAsProcessed", {C, F, L}, "Von 3 Dateien wurde 1 nicht geändert!"}),
    [](const ::testing::TestParamInfo<ReportCase>& p) { return std::string(p.param.name); });

// 1000 unchanged files: both numbers of the sentence grouped, the log
// numbers not. Unchanged files are only read, which keeps Wine's share short.
TEST_F(RunSequence, ThousandFilesGroupTheirCount) {
  install("alt", "neu");
  std::string lines;
  std::vector<std::string> left;
  for (int i = 1; i <= 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d/f%04d.txt", i);
    tmp.write(name, "nichts\r\n");
    lines += line(name, "Belassen!");
    left.push_back(name);
  }
  RunOptions o;
  o.cwd = tmp.path();
  o.env = b.environment();
  o.timeoutMs = 150000;  // a generous deadline against hangs on a loaded machine
  const RunResult r = RunRedirected(b.command({b.path(tmp / "d") + b.separator() + "*.txt"}, prog), o);

  expectRun(r, opening(at("d/*.txt")) + "\r\n" + lines +
                   closing("Von 1.000 Dateien wurden 1.000 nicht geändert!"));
  EXPECT_EQ(ReadBytes(logFile()), logText(left));
}

// The log file cannot be created: the error lines, and the report still
// follows. Nothing creates the missing folder.
TEST_F(RunSequence, LogFileInAMissingFolder) {
  install("alt", "neu");
  tmp.write("a.txt", "alt\r\n");
  const std::string log = at("fehlt/log.txt");

  const RunResult r = runProg({"{tmp}{/}a.txt", "/L:{tmp}{/}fehlt{/}log.txt"});

  expectRun(r, opening(at("a.txt"), false, false, {}, {}, log) + "\r\n" + line("a.txt", "Verändert!") +
                   "\r\nSpeichere Logdatei \"" + log + "\"...Fehler!\r\n" +
                   "Die Logdatei \"" + log + "\" konnte nicht erstellt werden!\r\n" +
                   "\r\nVon 1 Datei wurden 0 nicht geändert!\r\n",
            2);
  EXPECT_EQ(ReadBytes(tmp / "a.txt"), "neu\r\n");
  EXPECT_FALSE(std::filesystem::exists(tmp / "fehlt"));
}

}  // namespace
}  // namespace e2e
