// Process-level services on POSIX.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <memory>
#include <string>

#include "platform/system.h"
#include "rtl/text.h"

namespace tw {

namespace {

// One entry of the case-mapping list: the UTF-16 unit from upper-cases to to.
struct UpperPair {
  char16_t from, to;
};
constexpr UpperPair kUpperPairs[] = {
#include "platform/upper_table_posix.inc"
};

// Builds a 65536-entry lookup indexed by UTF-16 unit. Every unit first maps to itself, then each
// listed pair overrides its entry, so units without a pair stay unchanged.
std::unique_ptr<char16_t[]> BuildUpperTable() {
  auto t = std::make_unique<char16_t[]>(65536);
  for (uint32_t i = 0; i < 65536; ++i) t[i] = char16_t(i);
  for (const auto& p : kUpperPairs) t[p.from] = p.to;
  return t;
}

}  // namespace

// Built on the first call and kept for the life of the process; a function-local static makes that
// first build thread-safe.
const char16_t* UpperTable() {
  static const std::unique_ptr<char16_t[]> table = BuildUpperTable();
  return table.get();
}

namespace platform {

namespace {

uint32_t errorMode = 0;
std::vector<Text> arguments;

// Windows-1252; the five bytes it leaves undefined map to the C1 controls of
// the same value, so every byte round-trips.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::unique_ptr<unsigned char[]> BuildCp1252Reverse() {
  // 0 marks "not representable" (NUL itself is handled before the lookup).
  auto t = std::make_unique<unsigned char[]>(65536);
  for (uint32_t i = 0; i < 65536; ++i) t[i] = 0;
  // Bytes 0x80 to 0x9F are cleared here and reached only through the 32 high entries on the next
  // line. So U+0081 maps back to 0x81 because the table lists it, while U+0080 has no byte.
  for (uint32_t b = 1; b < 256; ++b) t[b] = (b >= 0x80 && b < 0xA0) ? 0 : (unsigned char)b;
  for (uint32_t i = 0; i < 32; ++i) t[kCp1252High[i]] = (unsigned char)(0x80 + i);
  return t;
}

// Valid when FromUtf8Escaped produced no escape unit for any byte; an empty input counts as valid.
bool IsValidUtf8(std::string_view bytes) {
  Text probe = FromUtf8Escaped(bytes);
  // An escaped byte is a low surrogate without a high one before it; the low
  // half of a valid pair (U+10080, U+1F480, ...) lies in the same range.
  for (size_t i = 0; i < probe.size(); ++i) {
    const bool afterHigh = i > 0 && probe[i - 1] >= 0xD800 && probe[i - 1] <= 0xDBFF;
    if (probe[i] >= 0xDC80 && probe[i] <= 0xDCFF && !afterHigh) return false;
  }
  return true;
}

}  // namespace

// The mode is only stored and handed back, so callers can save and restore it. For example,
// SetErrorMode(1) followed by SetErrorMode(0) returns 1.
uint32_t SetErrorMode(uint32_t mode) {
  uint32_t old = errorMode;
  errorMode = mode;
  return old;
}

// Skips argv[0], the program path. Each argument is decoded with FromUtf8Escaped, so bytes that
// are not UTF-8 are kept as escapes rather than lost. Calling it again replaces the earlier list.
void InitArguments(int argc, char** argv) {
  arguments.clear();
  for (int i = 1; i < argc; ++i) arguments.push_back(FromUtf8Escaped(argv[i]));
}

// Returns a copy; it stays empty until InitArguments runs.
std::vector<Text> CommandLineArguments() { return arguments; }

Text ProgramPath() {
  std::string buf(PATH_MAX, '\0');
  // On Linux, /proc/self/exe is a link to the running program. readlink adds no terminating NUL,
  // so the buffer is cut to the returned length; a failure gives an empty Text.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return Text();
  buf.resize(size_t(n));
  return FromUtf8Escaped(buf);
}

// The run outcome passes through unchanged as the process exit status.
int ExitCode(int outcome) { return outcome; }

// The four ending signals are blocked on the calling thread only while start runs, so every thread
// created inside it starts with them blocked. Restoring the old mask afterwards leaves the main
// thread as the one that receives them.
void StartWorkerThreads(const std::function<void()>& start) {
  sigset_t ending, old;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  // New threads inherit the mask.
  ::pthread_sigmask(SIG_BLOCK, &ending, &old);
  start();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Counts the processors in this process's affinity set, not all processors in the machine; a
// failed query or an empty set gives 1.
int ProcessorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// Bytes that are valid UTF-8 are read as UTF-8, and the function returns false. Otherwise each
// byte becomes one unit: 0x80 to 0x9F go through the Windows-1252 table and all others become the
// same code point, so a lone byte E4 gives U+00E4.
bool DecodeWithoutMark(std::string_view bytes, Text& out) {
  if (IsValidUtf8(bytes)) {
    out = FromUtf8Escaped(bytes);
    return false;
  }
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = (unsigned char)bytes[i];
    out[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
  }
  return true;
}

namespace {

// Returns false at the first unmappable character when `exact`, otherwise
// writes '?' for it.
bool EncodeCp1252(TextView text, std::string& out, bool exact) {
  static const std::unique_ptr<unsigned char[]> reverse = BuildCp1252Reverse();
  size_t base = out.size();
  // The output is sized at one byte per unit up front, since this code page is single-byte. A
  // surrogate unit has no entry and counts as unmappable.
  out.resize(base + text.size());
  char* p = out.data() + base;
  for (char16_t c : text) {
    unsigned char b = reverse[c];
    if (b == 0 && c != 0) {
      if (exact) return false;
      b = '?';
    }
    *p++ = char(b);
  }
  return true;
}

}  // namespace

void EncodeAnsi(TextView text, std::string& out) { EncodeCp1252(text, out, false); }

bool EncodeAnsiExact(TextView text, std::string& out) { return EncodeCp1252(text, out, true); }

char16_t SwitchCharacter() { return u'-'; }
bool SwitchOnlyAtArgumentStart() { return true; }
Text DefaultFilesFolderWord() { return u"aktuellen Ordner"; }
Text HelpExample1Path() { return u"'test/*.txt'"; }
Text HelpExample2Path() { return u"'Ordner/*.htm'"; }

// Always succeeds on POSIX, and fills the same byte mapping DecodeWithoutMark uses for input that
// is not UTF-8.
bool AnsiSingleByteTable(char16_t table[256]) {
  for (int b = 0; b < 256; ++b)
    table[b] = (b >= 0x80 && b < 0xA0) ? kCp1252High[size_t(b - 0x80)] : char16_t(b);
  return true;
}

bool NoMarkTriesUtf8() { return true; }

bool AnsiIsUtf8() { return false; }
bool NewListsUseUtf8() { return true; }

}  // namespace platform
}  // namespace tw
