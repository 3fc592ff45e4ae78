/*
 * Describes the two builds for the end-to-end cases and keeps the one chosen by the test binary. A
 * Build turns the cases' shared notation into what one build sees: a leading '/' switch becomes
 * '-' on POSIX, host paths become "Z:\..." under Wine, UTF-8 expectations become Windows-1252
 * bytes, and argv gains a leading "wine". SetTheBuild fills the file-local pointer once before the
 * tests run, and TheBuild reads it.
 */
#include "harness/build.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace e2e {

namespace {

std::unique_ptr<Build> theBuild;

// Decodes one UTF-8 sequence at s[i]; advances i.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  // The lead byte alone gives the number of continuation bytes; for "ä" (C3 A4), extra is 1 and cp
  // starts as 0x03.
  const auto b = uint8_t(s[i]);
  int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  // Each continuation byte adds six bits: (0x03 << 6) | 0x24 = 0xE4. A sequence cut off at the end
  // of s yields the bits read so far, and i stops at s.size().
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (uint8_t(s[i]) & 0x3F);
  return cp;
}

// The Windows-1252 byte of a code point; '?' where the code page lacks it.
char Cp1252(char32_t cp) {
  // These ranges are the same byte in Windows-1252, so 0xE4 from "ä" comes back as byte 0xE4.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return char(cp);
  static constexpr char32_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // Index k of the table stands for byte 0x80 + k; zero entries never match.
  for (int k = 0; k < 32; ++k)
    if (kHigh[k] == cp && cp != 0) return char(0x80 + k);
  return '?';
}

}  // namespace

Build::Build(Platform platform, std::string program, std::string probe)
    : platform_(platform), program_(std::move(program)), probe_(std::move(probe)) {}

std::string Build::name() const { return windows() ? "windows" : "posix"; }

std::string Build::sw(std::string_view slashSwitch) const {
  std::string s(slashSwitch);
  // Only the first character is changed, so "a.txt" and "{tmp}/d" pass unchanged; arguments()
  // therefore applies this before {tmp} becomes an absolute path, which would otherwise lose its
  // leading '/'.
  if (!s.empty() && s[0] == '/') s[0] = switchChar();
  return s;
}

std::string Build::path(std::string_view hostPath) const {
  if (!windows()) return std::string(hostPath);
  // For example, "/tmp/x" becomes "Z:\tmp\x".
  std::string p = "Z:";
  for (char c : hostPath) p += c == '/' ? '\\' : c;
  return p;
}

std::string Build::FileNameOf(std::string_view hostPath) {
  const size_t slash = hostPath.rfind('/');
  return std::string(slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1));
}

std::string Build::programFileName() const { return FileNameOf(program_); }

HelpNames Build::defaultNames(std::string_view programFile) const {
  std::string file = programFile.empty() ? programFileName() : FileNameOf(programFile);
  const size_t dot = file.rfind('.');
  // Only the last dot of the bare file name counts: "prog.exe" gives "prog.log", and a name
  // without a dot just gains ".log".
  std::string log = (dot == std::string::npos ? file : file.substr(0, dot)) + ".log";
  return HelpNames{"Ersetzen.txt", log, "Suchen.txt"};
}

std::string Build::redirected(std::string_view utf8) const {
  if (!windows()) return std::string(utf8);
  std::string out;
  // One byte per code point, so "Verändert!" comes out one byte shorter than its UTF-8 form.
  for (size_t i = 0; i < utf8.size();) out += Cp1252(NextCodePoint(utf8, i));
  return out;
}

std::vector<std::string> Build::helpTexts(const HelpNames& n, std::string_view programFile) const {
  const std::string prog = programFile.empty() ? programFileName() : FileNameOf(programFile);
  const std::string s(1, switchChar());
  const std::string ex1 = windows() ? "x:\\test\\*.txt" : "'test/*.txt'";
  const std::string ex2 = windows() ? "c:\\Ordner\\*.htm" : "'Ordner/*.htm'";
  // Where the default files lie: beside the program on Windows, in the
  // current folder on POSIX.
  const std::string ordner = windows() ? "Programmordner" : "aktuellen Ordner";
  // Some entries hold several screen lines joined by CR LF; helpScreen appends the final CR LF to
  // every entry, the empty ones included.
  return {
      "Dieses Programm ersetzt einen String aus einer Datei in Dateien.",
      "",
      "Syntax: " + prog + " <Indatei> [" + s + "E:Ersetzdatei] [" + s + "G] [" + s +
          "L:Logdatei] [" + s + "S:Suchdatei] [" + s + "V] [" + s + "?|" + s + "H]",
      "",
      "Indatei     =  Einzulesende Datei oder Wildcards (*?).",
      s + "E          =  In dieser Datei befindet sich der Ersetzungstext.\r\n"
          "               Standardmäßig wird die Ersetzdatei \"" + n.ersetz + "\" im\r\n"
          "               " + ordner + " geladen.",
      s + "G          =  Groß-/Kleinschreibung beachten.",
      s + "L          =  In diese Datei werden alle nicht veränderten Dateien gespeichert.\r\n"
          "               Standardmäßig wird die Datei \"" + n.log + "\" im\r\n"
          "               " + ordner + " angelegt.",
      s + "S          =  In dieser Datei befindet sich der Suchtext.\r\n"
          "               Standardmäßig wird die Suchdatei \"" + n.such + "\" im\r\n"
          "               " + ordner + " geladen.",
      s + "V          =  Es werden auch Unterverzeichnisse durchsucht.",
      s + "? oder " + s + "H  =  Zeigt diese Hilfe.",
      "",
      "Beispiel1: " + prog + " " + ex1 + " " + s + "L:Belassene.txt " + s + "G",
      "Beispiel2: " + prog + " " + ex2 + " " + s + "E:Ersetztext.htm " + s + "S:Suchtext.htm " +
          s + "V",
      "",
  };
}

std::string Build::helpScreen(const HelpNames& names, std::string_view programFile) const {
  std::string out;
  for (const std::string& t : helpTexts(names, programFile)) out += t + "\r\n";
  return out;
}

std::vector<std::string> Build::command(const std::vector<std::string>& args,
                                        std::string_view programFile) const {
  std::vector<std::string> argv;
  // Under Wine, argv[0] is looked up in PATH and the program file becomes its first argument.
  if (windows()) argv.push_back("wine");
  argv.emplace_back(programFile.empty() ? program_ : std::string(programFile));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> Build::probeCommand(const std::vector<std::string>& steps) const {
  return command(steps, probe_);
}

std::vector<std::pair<std::string, std::string>> Build::environment() const {
  // ExecChild unsets variables given an empty value, so DISPLAY and WAYLAND_DISPLAY are removed
  // rather than set to "".
  if (windows()) {
    // Quiet Wine, no installer prompts, and no X11 even where a display exists.
    return {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}, {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}, {"TERM", "xterm"}};
  }
  // The program's output must not depend on the locale.
  return {{"LC_ALL", "C"}, {"TERM", "xterm"}};
}

const Build& TheBuild() {
  // E2eTest reads the build in a member initializer, so a fixture built before main has called
  // SetTheBuild fails here.
  if (!theBuild) throw std::logic_error("no build chosen (--build=posix|windows)");
  return *theBuild;
}

void SetTheBuild(const Build& build) { theBuild = std::make_unique<Build>(build); }

}  // namespace e2e
