// Whole runs of the program over a folder tree in the case's temporary
// folder: a copy of the program with its search and replace files beside it,
// the console text every run shares, and checks of files, modes, times and
// folder listings afterwards.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e_test.h"

namespace e2e {

// Every byte of a host file; empty when it cannot be read.
inline std::string ReadBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Host status of a path, links not followed.
inline struct stat LinkStatus(const std::string& hostPath) {
  struct stat st {};
  ::lstat(hostPath.c_str(), &st);
  return st;
}

inline struct stat Status(const std::string& hostPath) {
  struct stat st {};
  ::stat(hostPath.c_str(), &st);
  return st;
}

// A modification time far from now, so that any write shows.
inline void SetOldTime(const std::string& hostPath) {
  const timespec times[2] = {{978307200, 123456700}, {978307200, 123456700}};
  ::utimensat(AT_FDCWD, hostPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline bool HasOldTime(const std::string& hostPath) {
  const struct stat st = Status(hostPath);
  return st.st_mtim.tv_sec == 978307200 && st.st_mtim.tv_nsec == 123456700;
}

// Every path below `root`, relative and sorted, links not followed.
inline std::vector<std::string> Listing(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// UTF-16 bytes of a text, with the byte-order mark first.
inline std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char hi = char(c >> 8), lo = char(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

class RunTest : public E2eTest {
 protected:
  // Puts a copy of the program into {tmp}/prog and Suchen.txt and
  // Ersetzen.txt (bytes as given) where its defaults lie: beside it on
  // Windows, in {tmp} (the runs' current folder) on POSIX. runProg() starts
  // that copy.
  void install(const std::string& searchBytes, const std::string& replaceBytes) {
    prog = tmp.mkdir("prog") + "/" + b.programFileName();
    std::filesystem::copy_file(b.program(), prog);
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    tmp.write(home("Suchen.txt"), searchBytes);
    tmp.write(home("Ersetzen.txt"), replaceBytes);
  }

  // A default file's path below {tmp} for runs in {tmp}: "prog/<name>" on
  // Windows, "<name>" on POSIX.
  std::string home(const std::string& name) const { return b.windows() ? "prog/" + name : name; }

  // Host path of the copy's default log file.
  std::string logFile() const { return tmp / home(b.defaultNames(prog).log); }

  // A path below {tmp} ("a/b.txt") as the program shows it.
  std::string at(const std::string& relative) const { return b.path(tmp / relative); }

  RunResult runProg(const std::vector<std::string>& args, Stdin in = Stdin::OpenPipe,
                    const std::string& cwd = {}) const {
    return run(arguments(args), in, cwd, prog);
  }

  void expectRun(const RunResult& r, const std::string& restUtf8, int posixExit = 0) const {
    expectOutput(r, restUtf8, prog, posixExit);
  }

  // Settings echo and both loading lines up to the open "Suche Dateien...",
  // with the program's default files unless others are given (as shown).
  std::string opening(const std::string& indatei, bool grossKlein = false, bool unter = false,
                      std::string such = {}, std::string ersetz = {}, std::string log = {}) const {
    if (such.empty()) such = at(home("Suchen.txt"));
    if (ersetz.empty()) ersetz = at(home("Ersetzen.txt"));
    if (log.empty()) log = b.path(logFile());
    return "Indatei: \"" + indatei + "\"\r\n" +
           "Suchdatei: \"" + such + "\"\r\n" +
           "Ersetzdatei: \"" + ersetz + "\"\r\n" +
           "Logdatei: \"" + log + "\"\r\n" +
           "Groß-/Kleinschreibung beachten: " + (grossKlein ? "Ja" : "Nein") + "\r\n" +
           "Unterverzeichnisse: " + (unter ? "Ja" : "Nein") + "\r\n\r\n" +
           "Lade Suchdatei \"" + such + "\"...OK.\r\n" +
           "Lade Ersetzdatei \"" + ersetz + "\"...OK.\r\n" +
           "Suche Dateien...";
  }

  // The console line of one processed file; `relative` below {tmp}.
  std::string line(const std::string& relative, const std::string& outcome) const {
    return "Bearbeite: \"" + at(relative) + "\"..." + outcome + "\r\n";
  }

  // After the file lines: the empty line, the saved default log file, the
  // empty line and the report sentence.
  std::string closing(const std::string& report) const {
    return "\r\nSpeichere Logdatei \"" + b.path(logFile()) + "\"...OK.\r\n\r\n" + report + "\r\n";
  }

  // The log file's bytes for these entries (paths below {tmp}, numbered
  // from 1), "(Keine)" when there are none.
  std::string logText(const std::vector<std::string>& relatives) const {
    std::string text = "Nicht veränderte Dateien:\r\n\r\n";
    for (size_t i = 0; i < relatives.size(); ++i)
      text += "#" + std::to_string(i + 1) + ": \"" + at(relatives[i]) + "\"\r\n";
    if (relatives.empty()) text += "(Keine)\r\n";
    return b.redirected(text);
  }

  // Windows: the attribute letters `attrib` shows ("AHR") for every file
  // below a host folder, by the file's path as the program shows it.
  std::map<std::string, std::string> windowsAttributes(const std::string& hostFolder) const {
    RunOptions o;
    o.env = b.environment();
    o.timeoutMs = b.timeoutMs();
    const RunResult r = RunRedirected({"wine", "attrib", b.path(hostFolder + "/*"), "/s"}, o);
    std::map<std::string, std::string> out;
    for (const std::string& row : SplitCrLf(r.out)) {
      const size_t drive = row.find("Z:");
      if (drive == std::string::npos) continue;
      std::string letters;
      for (size_t i = 0; i < drive; ++i)
        if (row[i] != ' ') letters += row[i];
      out[row.substr(drive)] = letters;
    }
    return out;
  }

  // Windows: sets attributes with `attrib` ("+h"); Wine takes one per call.
  void windowsSetAttribute(const std::string& hostPath, const std::string& flag) const {
    RunOptions o;
    o.env = b.environment();
    o.timeoutMs = b.timeoutMs();
    const RunResult r = RunRedirected({"wine", "attrib", flag, b.path(hostPath)}, o);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
  }

  std::string prog;  // host path of the program copy
};

}  // namespace e2e
