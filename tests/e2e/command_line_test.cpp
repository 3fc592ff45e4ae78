// The command line: help requests, refused switches and file arguments, and
// the checks of the input specification, each compared byte for byte after
// the start-up transcript. Cases are written in Windows notation: a leading
// "/" becomes "-" in the POSIX build, {tmp} is the case's temporary folder,
// {/} the folder separator and {sw} the switch character.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_test.h"

namespace e2e {
namespace {

struct LineCase {
  const char* name;
  std::vector<std::string> args;
  bool help;                 // the help screen is written
  const char* message;       // the line after it (nullptr: none)
  const char* ersetz = nullptr;  // names in the help (nullptr: the default)
  const char* log = nullptr;
  const char* such = nullptr;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public E2eTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  void SetUp() override {
    // A folder that "te*" would match and one that ".." leaves again.
    tmp.mkdir("test");
    tmp.mkdir("sub");
  }
};

TEST_P(CommandLine, Output) {
  const LineCase& c = GetParam();
  HelpNames names = b.defaultNames();
  if (c.ersetz) names.ersetz = c.ersetz;
  if (c.log) names.log = c.log;
  if (c.such) names.such = c.such;
  std::string expected = c.help ? b.helpScreen(names) : "";
  if (c.message) expected += expand(c.message) + "\r\n";
  // Help asked for is no failure; every refusal means the run did not begin.
  expectOutput(run(arguments(c.args)), expected, {}, c.message ? 1 : 0);
}

std::string CaseName(const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; }

constexpr const char* kNoFile = "Es muss eine Indatei oder Wildcards angegeben werden!";
constexpr const char* kTwoFiles = "Es darf nur eine Indatei oder Wildcards angegeben werden!";

INSTANTIATE_TEST_SUITE_P(BothBuilds, CommandLine, ::testing::Values(
    // Help asked for: no message, nothing else happens.
    LineCase{"HelpQuestionMark", {"/?"}, true, nullptr},
    LineCase{"HelpLowerH", {"/h"}, true, nullptr},
    LineCase{"HelpUpperH", {"/H"}, true, nullptr},
    LineCase{"HelpAfterFile", {"*.txt", "/?"}, true, nullptr},
    LineCase{"HelpBeforeUnknownSwitch", {"/?", "/X"}, true, nullptr},
    LineCase{"HelpAfterValidSwitches", {"/G", "/V", "/H"}, true, nullptr},
    // A switch not in the table, as stored: trimmed, second character upper-cased.
    LineCase{"UnknownSwitch", {"/x"}, true, "Der Parameter \"{sw}X\" existiert nicht!"},
    LineCase{"UnknownSwitchBeforeHelp", {"/X", "/?"}, true, "Der Parameter \"{sw}X\" existiert nicht!"},
    LineCase{"GWithColon", {"/G:"}, true, "Der Parameter \"{sw}G:\" existiert nicht!"},
    LineCase{"VWithSuffix", {"/Vx"}, true, "Der Parameter \"{sw}Vx\" existiert nicht!"},
    LineCase{"HelpWord", {"/hilfe"}, true, "Der Parameter \"{sw}Hilfe\" existiert nicht!"},
    LineCase{"LoneSwitchCharacter", {"/"}, true, "Der Parameter \"{sw}\" existiert nicht!"},
    LineCase{"UnknownSwitchAfterFile", {"*.txt", "/q"}, true, "Der Parameter \"{sw}Q\" existiert nicht!"},
    // Switches are checked before the input specification.
    LineCase{"UnknownSwitchBeforeFolderCheck", {"{tmp}{/}fehlt{/}*.txt", "/x"}, true,
             "Der Parameter \"{sw}X\" existiert nicht!"},
    // Values of /E, /L and /S, shown by the help's default names.
    LineCase{"ValueLowerCaseSwitch", {"/e:neu.txt", "/?"}, true, nullptr, "neu.txt"},
    LineCase{"ValueWithoutColon", {"/Eneu.txt", "/?"}, true, nullptr, "neu.txt"},
    LineCase{"ValueEmptyAfterColon", {"/E:", "/?"}, true, nullptr, ""},
    LineCase{"ValueEmpty", {"/E", "/?"}, true, nullptr, ""},
    LineCase{"ValueBlankKept", {"/E: neu.txt", "/?"}, true, nullptr, " neu.txt"},
    LineCase{"ValueLaterWins", {"/E:a.txt", "/E:b.txt", "/?"}, true, nullptr, "b.txt"},
    LineCase{"ValueLog", {"/L:Belassene.txt", "/?"}, true, nullptr, nullptr, "Belassene.txt"},
    LineCase{"ValueSearch", {"/S:Suchtext.htm", "/?"}, true, nullptr, nullptr, nullptr, "Suchtext.htm"},
    LineCase{"ValueSearchWithFolder", {"/S:{tmp}{/}Daten{/}Muster.txt", "/?"}, true, nullptr, nullptr,
             nullptr, "Muster.txt"},
    LineCase{"ValuesInForceForUnknownSwitch", {"/E:neu.txt", "/x"}, true,
             "Der Parameter \"{sw}X\" existiert nicht!", "neu.txt"},
    LineCase{"ValuesInForceForMissingFile", {"/L:log.txt", "/S:such.txt"}, true, kNoFile, nullptr,
             "log.txt", "such.txt"},
    // Number of file arguments.
    LineCase{"NoArguments", {}, true, kNoFile},
    LineCase{"OnlySwitches", {"/G", "/V"}, true, kNoFile},
    LineCase{"TwoFiles", {"a.txt", "b.txt"}, true, kTwoFiles},
    LineCase{"TwoFilesBeforeFolderCheck", {"{tmp}{/}fehlt{/}a.txt", "b.txt"}, true, kTwoFiles},
    // The folder of the input specification, with its trailing separator.
    LineCase{"FolderMissing", {"{tmp}{/}fehlt{/}*.txt"}, false,
             "Der Ordner \"{tmp}{/}fehlt{/}\" existiert nicht!"},
    LineCase{"FolderMissingRelative", {"fehlt{/}*.txt"}, false,
             "Der Ordner \"{tmp}{/}fehlt{/}\" existiert nicht!"},
    LineCase{"FolderWithWildcard", {"te*{/}a.txt"}, false,
             "Der Ordner \"{tmp}{/}te*{/}\" existiert nicht!"},
    LineCase{"FolderDotDotResolved", {"{tmp}{/}sub{/}..{/}fehlt{/}x.txt"}, false,
             "Der Ordner \"{tmp}{/}fehlt{/}\" existiert nicht!"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(WindowsOnly, CommandLine, ::testing::Values(
    // "/" starts a switch anywhere: 'c:' is the file, '/Temp' is refused.
    LineCase{"SlashesInPath", {"c:/temp/*.txt"}, true, "Der Parameter \"/Temp\" existiert nicht!"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(PosixOnly, CommandLine, ::testing::Values(
    LineCase{"DoubleDashHelp", {"--help"}, true, nullptr},
    // (On Windows the help shows only what follows the last ":" of a value.)
    LineCase{"ValueOnlyOneColonRemoved", {"-E::neu.txt", "-?"}, true, nullptr, ":neu.txt"},
    LineCase{"DoubleDashOther", {"--hilfe"}, true, "Der Parameter \"--hilfe\" existiert nicht!"},
    // "-" starts a switch only at the start of an argument.
    LineCase{"DashInsideNames", {"a-b.txt", "x-y.txt"}, true, kTwoFiles},
    LineCase{"DashInsideFolder", {"{tmp}/fehlt-ordner/a-b.txt"}, false,
             "Der Ordner \"{tmp}/fehlt-ordner/\" existiert nicht!"}),
    CaseName);

// A drive letter whose Wine device link points nowhere is a drive that is
// not ready: the message, no dialog, no hang.
class WindowsDrive : public E2eTest {
 protected:
  void SetUp() override {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    link_ = std::string(prefix && *prefix ? prefix : std::string(home ? home : "") + "/.wine") +
            "/dosdevices/q:";
    struct stat st;
    if (::lstat(link_.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode) || ::stat(link_.c_str(), &st) == 0)
        GTEST_SKIP() << link_ << " is a working drive here; it is left alone";
      return;  // already dangling, e.g. from an earlier run
    }
    ASSERT_EQ(::symlink((tmp / "kein-laufwerk").c_str(), link_.c_str()), 0) << link_;
    created_ = true;
  }
  void TearDown() override {
    if (created_) ::unlink(link_.c_str());
  }

  std::string link_;
  bool created_ = false;
};

TEST_F(WindowsDrive, NotReadyDriveIsReported) {
  // The drive is checked before the folder; the letter is upper-cased.
  for (const char* spec : {"q:\\*.txt", "Q:\\fehlt\\*.txt"}) {
    SCOPED_TRACE(spec);
    expectOutput(run({spec}), "Das Laufwerk Q: ist nicht betriebsbereit!\r\n", {}, 1);
  }
}

// On POSIX a place that statvfs cannot ask is a drive that is not ready; the
// message names the folder that was asked. Here: an existing folder inside a
// folder without access, asked by a user who is not root.
class PosixDrive : public E2eTest {};

TEST_F(PosixDrive, FolderWithoutAccessIsNotReady) {
  tmp.mkdir("zu/sub");
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((tmp / "zu").c_str(), 0), 0);
  std::vector<std::string> argv = b.command({tmp / "zu/sub/*.txt"});
  if (::geteuid() == 0) {
    // root passes every permission check: run as nobody instead.
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  RunOptions o;
  o.cwd = tmp.path();
  o.env = b.environment();
  o.timeoutMs = b.timeoutMs();
  const RunResult r = RunRedirected(argv, o);
  expectOutput(r, "Das Laufwerk " + tmp / "zu/sub" + " ist nicht betriebsbereit!\r\n", {}, 1);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// POSIX: the beep goes to the terminal (never to standard output): before
// the help where the command line is wrong, right before the message where
// the folder is missing, not at all for a help request.
class PosixBeep : public E2eTest {};

TEST_F(PosixBeep, BeepsWhereTheCommandLineIsRefused) {
  struct Case {
    std::vector<std::string> args;
    size_t bells;
    const char* lineAfterBell;  // the line the beep stands at the start of
  };
  const std::string folderMessage = "Der Ordner \"" + tmp / "fehlt/" + "\" existiert nicht!";
  const std::vector<Case> cases = {
      {{}, 1, "Dieses Programm ersetzt einen String aus einer Datei in Dateien."},
      {{"a.txt", "b.txt"}, 1, "Dieses Programm ersetzt einen String aus einer Datei in Dateien."},
      {{tmp / "fehlt/*.txt"}, 1, folderMessage.c_str()},
      {{"-?"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0]);
    PtySession s(b.command(c.args), ptyOptions(50));
    ASSERT_TRUE(s.finish(b.timeoutMs())) << s.screen().text();
    const Terminal screen = s.screen();
    ASSERT_EQ(screen.bells().size(), c.bells) << screen.text();
    if (c.bells == 0) continue;
    const Bell bell = screen.bells()[0];
    EXPECT_EQ(bell.col, 0);
    ASSERT_LT(size_t(bell.row), screen.lines().size());
    EXPECT_EQ(screen.lines()[size_t(bell.row)], c.lineAfterBell);
  }
}

}  // namespace
}  // namespace e2e
