// Start-up: the banner and the defaults come from the program's own file
// name, whatever it is called.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_test.h"

namespace e2e {
namespace {

class Startup : public E2eTest {
 protected:
  // A copy of the program under another name, in the temporary folder.
  std::string copyAs(const std::string& name) const {
    const std::string to = tmp / name;
    std::filesystem::copy_file(b.program(), to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return to;
  }
};

TEST_F(Startup, ProgramFileNameNamesBannerHelpAndLogFile) {
  // The log file's default keeps everything before the file name's last ".".
  const std::vector<std::pair<std::string, std::string>> cases =
      b.windows() ? std::vector<std::pair<std::string, std::string>>{{"Neu.exe", "Neu.log"},
                                                                    {"b.c.exe", "b.c.log"}}
                  : std::vector<std::pair<std::string, std::string>>{
                        {"neu", "neu.log"}, {"b.c", "b.log"}, {"neu.exe", "neu.log"}};
  for (const auto& [file, log] : cases) {
    SCOPED_TRACE(file);
    const std::string program = copyAs(file);
    HelpNames names = b.defaultNames();
    names.log = log;
    expectOutput(run({b.sw("/?")}, Stdin::OpenPipe, {}, program), b.helpScreen(names, program), program);
  }
}

// POSIX: the program's path is the resolved path of the executable, so a
// link under another name still shows the program's own name.
class PosixStartup : public Startup {};

TEST_F(PosixStartup, LinkShowsResolvedProgramName) {
  const std::string link = tmp / "anders";
  std::filesystem::create_symlink(std::filesystem::absolute(b.program()), link);
  expectOutput(run({"-?"}, Stdin::OpenPipe, {}, link), b.helpScreen(b.defaultNames()));
}

// "--version" anywhere among the switches: the banner's first line alone, no
// start-up transcript, no run.
TEST_F(PosixStartup, VersionWritesBannerHeadOnly) {
  const std::string program = copyAs("tw-neu");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"-G", "  --version", "fehlt/*.txt"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args, Stdin::OpenPipe, {}, program);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "tw-neu V1.11 (tw-cpp20)\r\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace e2e
