// Work files that a killed run left in a folder (a temporary file of a
// rewrite, a journal of an in-place write that never reached its commit) are
// settled by the next run over the folder: removed, never matched by the
// mask, counted or logged. Names that merely resemble them are data.
#include <string>
#include <vector>

#include "run_fixture.h"

namespace e2e {
namespace {

class RunLeftovers : public RunTest {};

TEST_F(RunLeftovers, AreRemovedAndNeverTakenForData) {
  install("alt", "neu");
  // The temporary prefix is the build's: "." on POSIX, "~" on Windows.
  const std::string temporary = std::string(b.windows() ? "~" : ".") + "a.txt.abcd1234.twtmp";
  const std::vector<std::string> leftovers = {"d/" + temporary, "d/.twjournal.abcd1234"};
  tmp.write("d/a.txt", "alt\r\n");
  tmp.write("d/b.txt", "nichts\r\n");
  tmp.write("d/" + temporary, "halb gesch");
  tmp.write("d/.twjournal.abcd1234", "TWJOURNAL1\nabgebrochen");
  // Close to the forms above, but not the program's: processed like any file.
  tmp.write("d/a.txt.abcd1234.twtmp", "alt\r\n");
  tmp.write("d/.twjournal.abc", "nichts\r\n");

  const RunResult r = runProg({"{tmp}{/}d{/}*"});

  const std::vector<std::string> left = {"d/.twjournal.abc", "d/b.txt"};
  expectRun(r, opening(at("d/*")) + "\r\n" + line("d/.twjournal.abc", "Belassen!") + line("d/a.txt", "Verändert!") +
                   line("d/a.txt.abcd1234.twtmp", "Verändert!") + line("d/b.txt", "Belassen!") +
                   closing("Von 4 Dateien wurden 2 nicht geändert!"));
  EXPECT_EQ(ReadBytes(logFile()), logText(left));
  for (const std::string& l : leftovers) EXPECT_FALSE(std::filesystem::exists(tmp / l)) << l << " was left";
  EXPECT_EQ(ReadBytes(tmp / "d/a.txt"), "neu\r\n");
  EXPECT_EQ(ReadBytes(tmp / "d/a.txt.abcd1234.twtmp"), "neu\r\n");
}

}  // namespace
}  // namespace e2e
