// POSIX: a current folder that cannot be determined (removed while the
// program's parent stood in it) is never taken for "/": a relative input
// specification, a relative switch or a default file (which lies in the
// current folder) is refused with a message and nothing is touched; absolute
// paths still work. A folder deeper than PATH_MAX is no fallback either.

#include <filesystem>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace e2e {
namespace {

constexpr const char* kNoFolder = "Der aktuelle Ordner kann nicht bestimmt werden!\r\n";

struct LostFolderCase {
  const char* name;
  std::vector<std::string> args;
  bool runs;  // false: the message and exit status 1
};

void PrintTo(const LostFolderCase& c, std::ostream* os) { *os << c.name; }

class PosixCurrentFolder : public RunTest, public ::testing::WithParamInterface<LostFolderCase> {
 protected:
  // The program started by a shell that made a folder, entered it and
  // removed it again.
  RunResult runInRemovedFolder(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"sh", "-c", "mkdir weg && cd weg && rmdir \"$PWD\" && exec \"$@\"", "sh"};
    for (const std::string& a : b.command(args, prog)) argv.push_back(a);
    RunOptions o;
    o.cwd = tmp.path();
    o.env = b.environment();
    o.timeoutMs = b.timeoutMs();
    return RunRedirected(argv, o);
  }
};

TEST_P(PosixCurrentFolder, RemovedFolderIsNeverTakenForTheRoot) {
  const LostFolderCase& c = GetParam();
  install("alt", "neu");
  const std::string a = tmp.write("d/a.txt", "alt\r\n");
  SetOldTime(a);
  const std::vector<std::string> before = Listing(tmp.path());

  const RunResult r = runInRemovedFolder(arguments(c.args));

  if (!c.runs) {
    expectRun(r, kNoFolder, 1);
    EXPECT_TRUE(HasOldTime(a)) << "a file was written";
    EXPECT_EQ(Listing(tmp.path()), before);
    return;
  }
  const std::string log = at("x.log");
  expectRun(r, opening(at("d/*.txt"), false, false, at("Suchen.txt"), at("Ersetzen.txt"), log) + "\r\n" +
                   line("d/a.txt", "Verändert!") + "\r\nSpeichere Logdatei \"" + log +
                   "\"...OK.\r\n\r\nVon 1 Datei wurden 0 nicht geändert!\r\n");
  EXPECT_EQ(ReadBytes(a), "neu\r\n");
}

INSTANTIATE_TEST_SUITE_P(PosixRun, PosixCurrentFolder, ::testing::Values(
    LostFolderCase{"RelativeInput", {"a.txt", "/S:{tmp}/Suchen.txt", "/E:{tmp}/Ersetzen.txt", "/L:{tmp}/x.log"},
                   false},
    LostFolderCase{"RelativeInputWithSubfolders", {"*.txt", "/V"}, false},
    LostFolderCase{"DefaultFiles", {"{tmp}/d/*.txt"}, false},
    LostFolderCase{"RelativeLogSwitch", {"{tmp}/d/*.txt", "/S:{tmp}/Suchen.txt", "/E:{tmp}/Ersetzen.txt",
                                         "/L:x.log"}, false},
    LostFolderCase{"AllAbsolute", {"{tmp}/d/*.txt", "/S:{tmp}/Suchen.txt", "/E:{tmp}/Ersetzen.txt",
                                   "/L:{tmp}/x.log"}, true}),
    [](const ::testing::TestParamInfo<LostFolderCase>& p) { return std::string(p.param.name); });

// The help screen needs no folder: it names the default files by their names.
TEST_F(PosixCurrentFolder, HelpInARemovedFolder) {
  install("alt", "neu");
  expectRun(runInRemovedFolder({"-?"}), b.helpScreen(b.defaultNames(prog), prog));
}

// A current folder deeper than PATH_MAX: its real path is used or the run is
// refused, but "/" is never put in its place.
TEST_F(PosixCurrentFolder, FolderDeeperThanPathMax) {
  install("alt", "neu");
  const std::string script =
      "n=" + std::string(200, 'x') +
      "; i=0; while [ $i -lt 25 ]; do mkdir $n && cd -P $n || exit 9; i=$((i+1)); done;"
      " printf 'alt\\r\\n' >a.txt; \"$@\"; s=$?; cd \"" + tmp.path() + "\" && rm -rf " + std::string(200, 'x') +
      "; exit $s";
  std::vector<std::string> argv = {"sh", "-c", script, "sh"};
  for (const std::string& a : b.command({"a.txt", "-S:" + tmp / "Suchen.txt", "-E:" + tmp / "Ersetzen.txt",
                                          "-L:" + tmp / "x.log"}, prog))
    argv.push_back(a);
  RunOptions o;
  o.cwd = tmp.path();
  o.env = b.environment();
  o.timeoutMs = b.timeoutMs();

  const RunResult r = RunRedirected(argv, o);

  ASSERT_TRUE(r.exited) << r.out;
  EXPECT_NE(r.exitCode, 9) << "the deep folder could not be made";
  EXPECT_EQ(r.out.find("\"/a.txt\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace e2e
