// Long run only: very large files, with the program's peak memory measured
// by /usr/bin/time and reported. Each file is checked byte for byte after.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "harness.h"

namespace rel {
namespace {

// Fixture for the long runs; each test skips unless LongRun() holds, and fails in SetUp when
// /usr/bin/time is missing, since peak memory is read from its verbose report.
class LargeFile : public ProgramTest {
 protected:
  void SetUp() override {
    if (!LongRun()) GTEST_SKIP() << "long run only (TW_LONG=1)";
    ASSERT_EQ(::access("/usr/bin/time", X_OK), 0) << "the long run needs /usr/bin/time (Debian package time)";
  }

  // Writes `count` copies of `block`.
  void WriteBlocks(const std::string& path, const std::string& block, size_t count) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A short or failed write fails the test, so the file is always exactly count copies of block.
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
    ::close(fd);
  }

  // True when the file is `head`, then `count` copies of `block`, then `tail`.
  bool HoldsBlocks(const std::string& path, const std::string& head, const std::string& block, size_t count,
                   const std::string& tail) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    auto readExactly = [&](size_t n) {
      std::string buf(n, '\0');
      size_t got = 0;
      while (got < n) {
        ssize_t k = ::read(fd, buf.data() + got, n - got);
        // EOF or an error ends the loop early, so a truncated file yields a shorter buffer that
        // cannot equal the expected text.
        if (k <= 0) break;
        got += size_t(k);
      }
      buf.resize(got);
      return buf;
    };
    bool same = readExactly(head.size()) == head;
    for (size_t i = 0; same && i < count; ++i) same = readExactly(block.size()) == block;
    // Reading one more byte and getting nothing proves the file ends exactly after the tail, with
    // no extra bytes.
    same = same && readExactly(tail.size()) == tail && readExactly(1).empty();
    ::close(fd);
    return same;
  }

  // Runs the program under /usr/bin/time; the peak resident size in bytes.
  long long RunMeasured(const std::string& mask, double& seconds) {
    const std::string timeReport = tmp / "time.txt";
    RunOptions o;
    // Allows up to an hour, which a 3 GiB run may need.
    o.timeoutMs = 3600 * 1000;
    o.discardOutput = true;
    const auto t0 = std::chrono::steady_clock::now();
    // -o sends the time report to its own file, so it is kept apart from the program's output,
    // which is discarded.
    RunResult r = Execute({"/usr/bin/time", "-v", "-o", timeReport, Program(), work + "/" + mask,
                           "-S:" + tmp / "Suchen.txt", "-E:" + tmp / "Ersetzen.txt", "-L:" + logFile},
                          o);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(EndedCleanly(r));
    const std::string t = ReadFile(timeReport);
    const std::string key = "Maximum resident set size (kbytes): ";
    const size_t at = t.find(key);
    if (at == std::string::npos) {
      ADD_FAILURE() << t;
      return -1;
    }
    // stoll stops at the line end; the value is in kbytes, so a reading of 1000 gives 1,024,000
    // bytes.
    return std::stoll(t.substr(at + key.size())) * 1024;
  }
};

// Floors to whole MiB: 1.9 MiB shows as "1 MiB".
std::string Mib(long long bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

TEST_F(LargeFile, ThreeGibFileWithinFourTimesItsSize) {
  const std::string line = "Zeile mit foo und etwas Text dahinter, damit sie lang genug ist.\r\n";
  std::string block, newBlock;
  // The line is 66 bytes with its CRLF, so a block is 16384 × 66 = 1,081,344 bytes.
  for (int i = 0; i < 16384; ++i) block += line;
  newBlock = block;
  // bar has the same length as foo, so newBlock keeps block's size; the search resumes at p
  // because bar holds no foo.
  for (size_t p = newBlock.find("foo"); p != std::string::npos; p = newBlock.find("foo", p)) newBlock.replace(p, 3, "bar");
  const long long target = 3LL << 30;
  const long long blockSize = static_cast<long long>(block.size());
  // Rounds up: 3 GiB / 1,081,344 ≈ 2978.9 gives 2979 blocks, a file of 3,221,323,776 bytes.
  const size_t count = size_t((target + blockSize - 1) / blockSize);
  const long long size = static_cast<long long>(count) * blockSize;
  WriteBlocks(work + "/gross.txt", block, count);

  double seconds = 0;
  const long long peak = RunMeasured("gross.txt", seconds);
  Figure("3 GiB file (" + std::to_string(size) + " bytes): peak memory " + Mib(peak) + " = " +
         std::to_string(double(peak) / double(size)) + " x its size, run " + std::to_string(int(seconds)) + " s");
  EXPECT_LE(peak, 4 * size);
  EXPECT_TRUE(HoldsBlocks(work + "/gross.txt", "", newBlock, count, "")) << "the rewritten file is not as expected";
}

TEST_F(LargeFile, SingleLineOf200Mb) {
  std::string block(1 << 20, 'x');
  // A space every 4096 bytes gives 256 per block but no line end, so the file stays a single line.
  for (size_t i = 0; i < block.size(); i += 4096) block[i] = ' ';
  const size_t count = 200;
  {
    int fd = ::open((work + "/zeile.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "foo", 3), 3);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
    ASSERT_EQ(::write(fd, "foo", 3), 3);
    ::close(fd);
  }
  double seconds = 0;
  const long long peak = RunMeasured("zeile.txt", seconds);
  // The 6 bytes are the two foo at the ends: 200 × 1 MiB + 6 = 209,715,206.
  const long long size = 6 + static_cast<long long>(count * block.size());
  Figure("single line of 200 MiB: peak memory " + Mib(peak) + " = " + std::to_string(double(peak) / double(size)) +
         " x its size, run " + std::to_string(int(seconds)) + " s");
  EXPECT_LE(peak, 4 * size);
  // The input has no line end, yet the rewritten file is expected to close with CRLF after the
  // last bar.
  EXPECT_TRUE(HoldsBlocks(work + "/zeile.txt", "bar", block, count, "bar\r\n"));
}

}  // namespace
}  // namespace rel
