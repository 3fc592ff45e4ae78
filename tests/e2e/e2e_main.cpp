// The end-to-end test binary: one binary, run once per build.
//   tw_e2e --build=posix|windows --program=<program file> --probe=<kon_probe>
// CTest runs every case of it for each build as a test of its own.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "harness/build.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A pseudo-terminal closed under a writer must not end the test binary.
  ::signal(SIGPIPE, SIG_IGN);
  std::string build, program, probe;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--build=", 0) == 0) build = a.substr(8);
    else if (a.rfind("--program=", 0) == 0) program = a.substr(10);
    else if (a.rfind("--probe=", 0) == 0) probe = a.substr(8);
  }
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  if (!listing) {
    if ((build != "posix" && build != "windows") || program.empty() || probe.empty()) {
      std::cerr << "usage: " << argv[0]
                << " --build=posix|windows --program=<program> --probe=<kon_probe>\n";
      return 2;
    }
  }
  e2e::SetTheBuild(e2e::Build(build == "windows" ? e2e::Platform::Windows : e2e::Platform::Posix,
                              program, probe));
  return RUN_ALL_TESTS();
}
