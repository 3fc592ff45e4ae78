// The Windows build under Wine, where Wine shows the failure: files held open
// by another process with a share mode that refuses the program, attributes
// (write protection, hidden, system) over rewrites and kills, hard links.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace rel {
namespace {

const Environment kWine = {{"WINEDEBUG", "-all"}};

// A host path as the program sees it under Wine.
std::string WinPath(const std::string& host) {
  std::string p = "Z:" + host;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Redirected output of the Windows build is Windows-1252; the German letters
// lie where Latin-1 has them.
std::string FromWindows1252(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Wine keeps the read-only attribute as the absence of write bits and the
// others in the extended attribute user.DOSATTRIB ("0x2": hidden).
constexpr unsigned kHidden = 0x2, kSystem = 0x4;

unsigned DosAttributes(const std::string& path) {
  char value[64] = {};
  const ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  return n > 0 ? unsigned(std::stoul(std::string(value, size_t(n)), nullptr, 16)) : 0;
}

void SetDosAttributes(const std::string& path, unsigned attributes) {
  const std::string value = "0x" + [&] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", attributes);
    return std::string(hex);
  }();
  if (::setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0)
    throw std::runtime_error("setxattr " + path);
}

// The attributes as Windows shows them, archive aside (Wine shows it on
// every file).
struct Attributes {
  bool readOnly, hidden, system;
  bool operator==(const Attributes&) const = default;
};
Attributes AttributesOf(const std::string& path) {
  const unsigned dos = DosAttributes(path);
  return {(ModeOf(path) & 0222) == 0, (dos & kHidden) != 0, (dos & kSystem) != 0};
}
void PrintTo(const Attributes& a, std::ostream* os) {
  *os << (a.readOnly ? "R" : "-") << (a.hidden ? "H" : "-") << (a.system ? "S" : "-");
}

// The share-lock helper, holding a file open until it is dropped.
class Holder {
 public:
  Holder(const std::string& file, bool forReading) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::setenv("WINEDEBUG", "-all", 1);
      const std::string helper = WindowsBuild() + "/tests/reliability/tw_share_lock.exe";
      const std::string path = WinPath(file);
      if (forReading)
        ::execlp("wine", "wine", helper.c_str(), path.c_str(), "lesen", static_cast<char*>(nullptr));
      else
        ::execlp("wine", "wine", helper.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // Wine's first start in a session can take a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    char buf[256];
    while (said_.find("bereit") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      said_.append(buf, size_t(n));
    }
    ::close(out[0]);
  }
  ~Holder() {
    ::close(stdin_);
    int status;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  bool Ready() const { return said_.find("bereit") != std::string::npos; }
  const std::string& Said() const { return said_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string said_;
};

class UnderWine : public ProgramTest {
 protected:
  void SetUp() override {
    if (WindowsBuild().empty()) GTEST_SKIP() << "no Windows build given (TW_WINDOWS_BUILD_DIR)";
  }

  std::vector<std::string> Command() const {
    return {"wine", WindowsBuild() + "/Textwechsler.exe", WinPath(work) + "\\*.txt",
            "/S:" + WinPath(tmp / "Suchen.txt"), "/E:" + WinPath(tmp / "Ersetzen.txt"), "/L:" + WinPath(logFile)};
  }

  // Textwechsler.exe over work\*.txt; the output converted to UTF-8.
  RunResult RunWindows() const {
    RunOptions o;
    o.env = kWine;
    o.timeoutMs = 150000;
    RunResult r = Execute(Command(), o);
    r.out = FromWindows1252(r.out);
    return r;
  }
};

TEST_F(UnderWine, FileHeldOpenForWritingIsAReadError) {
  WriteFile(work + "/a.txt", "a foo\r\n");
  WriteFile(work + "/gesperrt.txt", "g foo\r\n");
  WriteFile(work + "/z.txt", "z foo\r\n");
  Holder holder(work + "/gesperrt.txt", false);
  ASSERT_TRUE(holder.Ready()) << holder.Said();
  RunResult r = RunWindows();
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out;
  const std::map<std::string, std::vector<std::string>> expected = {
      {WinPath(work + "/a.txt"), {kChanged}},
      {WinPath(work + "/gesperrt.txt"), {kReadError}},
      {WinPath(work + "/z.txt"), {kChanged}},
  };
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  EXPECT_EQ(ReadFile(work + "/gesperrt.txt"), "g foo\r\n");
  EXPECT_EQ(ReadFile(work + "/z.txt"), "z bar\r\n");
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

// Reading is allowed, but the file cannot be replaced while it is open.
TEST_F(UnderWine, FileHeldOpenForReadingIsAWriteError) {
  WriteFile(work + "/a.txt", "a foo\r\n");
  WriteFile(work + "/offen.txt", "o foo\r\n");
  WriteFile(work + "/z.txt", "z foo\r\n");
  Holder holder(work + "/offen.txt", true);
  ASSERT_TRUE(holder.Ready()) << holder.Said();
  RunResult r = RunWindows();
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out;
  const std::map<std::string, std::vector<std::string>> expected = {
      {WinPath(work + "/a.txt"), {kChanged}},
      {WinPath(work + "/offen.txt"), {kWriteError}},
      {WinPath(work + "/z.txt"), {kChanged}},
  };
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  EXPECT_EQ(ReadFile(work + "/offen.txt"), "o foo\r\n");
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

TEST_F(UnderWine, LogFileHeldOpenIsReported) {
  WriteFile(logFile, "altes Protokoll\r\n");
  WriteFile(work + "/a.txt", "a foo\r\n");
  Holder holder(logFile, false);
  ASSERT_TRUE(holder.Ready()) << holder.Said();
  RunResult r = RunWindows();
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out;
  EXPECT_NE(r.out.find("...Fehler!\r\nDie Logdatei \"" + WinPath(logFile) +
                       "\" konnte nicht erstellt werden!\r\n\r\nVon 1 Datei wurden 0 nicht geändert!\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(logFile), "altes Protokoll\r\n");
  EXPECT_EQ(ReadFile(work + "/a.txt"), "a bar\r\n");
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

TEST_F(UnderWine, WriteProtectedFileIsRewrittenAndProtectedAgain) {
  WriteFile(work + "/schutz.txt", "s foo\r\n", 0444);
  RunResult r = RunWindows();
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out;
  EXPECT_EQ(Count(r.out, kChanged), 1u) << r.out;
  EXPECT_EQ(ReadFile(work + "/schutz.txt"), "s bar\r\n");
  // Wine keeps the read-only attribute as the absence of write bits.
  EXPECT_EQ(ModeOf(work + "/schutz.txt") & 0222, 0u) << Octal(ModeOf(work + "/schutz.txt"));
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

TEST_F(UnderWine, RewrittenFilesKeepExactlyTheirAttributes) {
  const struct {
    const char* name;
    Attributes attributes;
  } cases[] = {
      {"versteckt_schreibgeschuetzt.txt", {true, true, false}},
      {"alle.txt", {true, true, true}},
      {"versteckt.txt", {false, true, false}},
      {"system.txt", {false, false, true}},
      {"keine.txt", {false, false, false}},
  };
  for (const auto& c : cases) {
    const std::string path = work + "/" + c.name;
    WriteFile(path, "x foo\r\n", c.attributes.readOnly ? 0444 : 0644);
    SetDosAttributes(path, (c.attributes.hidden ? kHidden : 0) | (c.attributes.system ? kSystem : 0));
  }
  RunResult r = RunWindows();
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out;
  EXPECT_EQ(Count(r.out, kChanged), std::size(cases)) << r.out;
  for (const auto& c : cases) {
    EXPECT_EQ(ReadFile(work + "/" + c.name), "x bar\r\n") << c.name;
    EXPECT_EQ(AttributesOf(work + "/" + c.name), c.attributes) << c.name;
  }
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

// Killed at moments while a hidden, write-protected file is read and its new
// content written: the file keeps both attributes and holds its old or its
// new content, whenever the kill came.
TEST_F(UnderWine, KilledRunLeavesAHiddenWriteProtectedFileItsAttributes) {
  // Large enough that reading and writing it take a while under Wine.
  std::string oldBytes, newBytes;
  for (int i = 0; i < 800000; ++i) {
    oldBytes += "Zeile " + std::to_string(i) + " foo\r\n";
    newBytes += "Zeile " + std::to_string(i) + " bar\r\n";
  }
  const std::string path = work + "/gross.txt";
  int killedWhileWriting = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& leftover : Temporaries(work)) std::filesystem::remove(leftover);
    WriteFile(path, oldBytes, 0444);
    SetDosAttributes(path, kHidden);
    const pid_t pid = Spawn(Command(), kWine);
    // Every other round kills while the new content is written (a few
    // milliseconds after its temporary file appears, well before the replace),
    // the others after a delay, mostly while the file is read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    if (round % 2 == 1) {
      while (Temporaries(work).empty() && std::chrono::steady_clock::now() < deadline &&
             !(ended = ::waitpid(pid, &status, WNOHANG) == pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 == 1 ? round * 2 : 150 + round * 50));
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(AttributesOf(path), (Attributes{true, true, false}));
    const std::string now = ReadFile(path);
    if (WIFSIGNALED(status) && !Temporaries(work).empty()) ++killedWhileWriting;
    EXPECT_TRUE(now == oldBytes || now == newBytes) << "size " << now.size();
  }
  // Otherwise the kills came too late to show anything.
  EXPECT_GE(killedWhileWriting, 1);
}

// A Linux program writes past Wine's share modes. It appends a line while
// the new content is being written: the checks before the replace notice it,
// nothing is replaced, and the line stays.
TEST_F(UnderWine, FileWrittenMeanwhileIsNotReplaced) {
  std::string oldBytes;
  for (int i = 0; i < 800000; ++i) oldBytes += "Zeile " + std::to_string(i) + " foo\r\n";
  const std::string path = work + "/gross.txt";
  WriteFile(path, oldBytes);
  WriteFile(work + "/z.txt", "z foo\r\n");
  RunResult r;
  std::thread run([&] { r = RunWindows(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The other file may be written ahead: wait for this one's temporary.
  const auto writing = [&] {
    for (const std::string& t : Temporaries(work))
      if (t.find("gross") != std::string::npos) return true;
    return false;
  };
  while (!writing() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  const std::string appended = "angehängt\r\n";
  const bool wrote = fd >= 0 && ::write(fd, appended.data(), appended.size()) == ssize_t(appended.size());
  if (fd >= 0) ::close(fd);
  run.join();
  ASSERT_TRUE(wrote);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out;
  const std::map<std::string, std::vector<std::string>> expected = {
      {WinPath(path), {kWriteError}},
      {WinPath(work + "/z.txt"), {kChanged}},
  };
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  EXPECT_TRUE(Holds(path, oldBytes + appended));
  EXPECT_EQ(Temporaries(tmp.path()), std::vector<std::string>{});
}

// Two names of one file: it is processed once, under the first name.
TEST_F(UnderWine, SecondHardLinkIsProcessedOnce) {
  WriteFile(work + "/a.txt", "a foo\r\n", 0444);
  ASSERT_EQ(::link((work + "/a.txt").c_str(), (work + "/b.txt").c_str()), 0);
  RunResult r = RunWindows();
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out;
  const std::map<std::string, std::vector<std::string>> expected = {{WinPath(work + "/a.txt"), {kChanged}}};
  EXPECT_EQ(Outcomes(r.out), expected) << r.out;
  EXPECT_EQ(ReadFile(work + "/b.txt"), "a bar\r\n");
  struct stat st;
  ASSERT_EQ(::stat((work + "/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

}  // namespace
}  // namespace rel
