// Which build the end-to-end cases run against, and everything in which the
// two builds differ as seen from outside: how the program is started, how
// switches and paths are written, how redirected output is encoded, and the
// help texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

enum class Platform { Posix, Windows };

// The file-name parts of the three defaults the help screen names.
struct HelpNames {
  std::string ersetz;  // "/E" entry
  std::string log;     // "/L" entry
  std::string such;    // "/S" entry
};

class Build {
 public:
  Build(Platform platform, std::string program, std::string probe);

  Platform platform() const { return platform_; }
  bool windows() const { return platform_ == Platform::Windows; }
  // "posix" or "windows".
  std::string name() const;
  // Host paths of the program file and of the console probe.
  const std::string& program() const { return program_; }
  const std::string& probe() const { return probe_; }

  // '/' on Windows, '-' on POSIX.
  char switchChar() const { return windows() ? '/' : '-'; }
  // '\' on Windows, '/' on POSIX.
  char separator() const { return windows() ? '\\' : '/'; }
  // A switch written with a leading "/" in this build's notation ("/E:x" -> "-E:x").
  std::string sw(std::string_view slashSwitch) const;
  // A host path as the program sees it: unchanged on POSIX, "Z:\..." under Wine.
  std::string path(std::string_view hostPath) const;

  // File-name part of a program file, and the help's default names for it.
  std::string programFileName() const;
  static std::string FileNameOf(std::string_view hostPath);
  // The default files' names (they lie beside the program on Windows, in the
  // run's current folder on POSIX).
  HelpNames defaultNames(std::string_view programFile = {}) const;

  // UTF-8 text in the encoding of redirected output (UTF-8 / Windows-1252).
  std::string redirected(std::string_view utf8) const;

  // The fifteen help texts, UTF-8, each a line or lines joined by CR LF;
  // programFile defaults to this build's program.
  std::vector<std::string> helpTexts(const HelpNames& names, std::string_view programFile = {}) const;
  // The help screen as one UTF-8 text, every text followed by CR LF.
  std::string helpScreen(const HelpNames& names, std::string_view programFile = {}) const;

  // argv to start the given program file (default: the build's program).
  std::vector<std::string> command(const std::vector<std::string>& args,
                                   std::string_view programFile = {}) const;
  std::vector<std::string> probeCommand(const std::vector<std::string>& steps) const;
  // Environment entries set for every run of this build.
  std::vector<std::pair<std::string, std::string>> environment() const;
  // The exit code of a run whose outcome has this POSIX exit status (0 run
  // finished, 1 not begun, 2 a file failed, 3 cancelled): Windows always 0.
  int exitCode(int posix) const { return windows() ? 0 : posix; }
  // How long one run may take before it counts as hanging.
  int timeoutMs() const { return windows() ? 60000 : 20000; }

 private:
  Platform platform_;
  std::string program_;
  std::string probe_;
};

// The build chosen on the command line of the test binary.
const Build& TheBuild();
void SetTheBuild(const Build& build);

// The help's pause prompt, UTF-8.
inline constexpr std::string_view kPrompt = "Taste drücken zum Fortsetzen...";

}  // namespace e2e
