// Process-level services on Windows.
#include <windows.h>

#include <memory>
#include <vector>

#include "platform/system.h"
#include "rtl/text.h"

namespace tw {

namespace {

// The same 65536-entry identity table as on POSIX, but upper-cased in place by CharUpperBuffW. The
// first run covers 0xD800 units from 0, the second 0x2000 units from 0xE000.
std::unique_ptr<char16_t[]> BuildUpperTable() {
  auto t = std::make_unique<char16_t[]>(65536);
  for (uint32_t i = 0; i < 65536; ++i) t[i] = char16_t(i);
  // Surrogates stay as they are; the rest is upper-cased by the system, one
  // unit for one, in two runs around the surrogate range.
  ::CharUpperBuffW(reinterpret_cast<LPWSTR>(t.get()), 0xD800);
  ::CharUpperBuffW(reinterpret_cast<LPWSTR>(t.get() + 0xE000), 0x2000);
  return t;
}

// Upper limit on the units or bytes passed to one conversion call, so that each length fits the
// int parameters of the Win32 conversion functions.
constexpr int kChunk = 1 << 28;

}  // namespace

// Built on the first call and kept for the life of the process; a function-local static makes that
// build thread-safe.
const char16_t* UpperTable() {
  static const std::unique_ptr<char16_t[]> table = BuildUpperTable();
  return table.get();
}

namespace platform {

// Passes straight through to the system function and returns the mode it reports as previous.
uint32_t SetErrorMode(uint32_t mode) { return ::SetErrorMode(mode); }

// Windows reads its arguments from GetCommandLineW, so the C runtime's arguments are not kept.
void InitArguments(int, char**) {}

std::vector<Text> CommandLineArguments() {
  // An argument ends at a character of code 32 or below outside quotes; a
  // pair of quotes groups characters and is dropped; backslashes are plain.
  const char16_t* p = reinterpret_cast<const char16_t*>(::GetCommandLineW());
  std::vector<Text> args;
  while (*p) {
    while (*p && *p <= 32) ++p;
    if (!*p) break;
    Text arg;
    bool quoted = false;
    // For example, the command line prog "a b"c d gives the arguments "a bc" and "d": the quote
    // only switches grouping on and off and is dropped.
    while (*p && (quoted || *p > 32)) {
      if (*p == u'"')
        quoted = !quoted;
      else
        arg.push_back(*p);
      ++p;
    }
    args.push_back(std::move(arg));
  }
  if (!args.empty()) args.erase(args.begin());  // the program itself
  return args;
}

// Starts at MAX_PATH and doubles the buffer whenever GetModuleFileNameW fills it completely,
// because a full buffer may hold a truncated path. A return of 0 means failure and gives an empty
// Text.
Text ProgramPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return Text();
    if (n < buf.size()) return Text(reinterpret_cast<const char16_t*>(buf.data()), n);
    buf.resize(buf.size() * 2);
  }
}

int ExitCode(int) { return 0; }

// No signal masking happens here; the threads are simply started.
void StartWorkerThreads(const std::function<void()>& start) { start(); }

// Counts the set bits of the process affinity mask; a failed query or an empty mask gives 1.
int ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return __builtin_popcountll(uint64_t(process));
}

char16_t SwitchCharacter() { return u'/'; }
bool SwitchOnlyAtArgumentStart() { return false; }
Text DefaultFilesFolderWord() { return u"Programmordner"; }
Text HelpExample1Path() { return u"x:\\test\\*.txt"; }
Text HelpExample2Path() { return u"c:\\Ordner\\*.htm"; }

// Converts in chunks of at most kChunk bytes. Each chunk is measured first with a null output and
// then written at the end of out. It always reports the ANSI code page as used.
bool DecodeWithoutMark(std::string_view bytes, Text& out) {
  out.clear();
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    int len = int(std::min<size_t>(kChunk, bytes.size() - pos));
    int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data() + pos, len, nullptr, 0);
    size_t base = out.size();
    out.resize(base + size_t(n));
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data() + pos, len,
                          reinterpret_cast<LPWSTR>(out.data() + base), n);
  }
  return true;
}

void EncodeAnsi(TextView text, std::string& out) {
  for (size_t pos = 0; pos < text.size(); pos += kChunk) {
    int len = int(std::min<size_t>(kChunk, text.size() - pos));
    LPCWCH src = reinterpret_cast<LPCWCH>(text.data() + pos);
    int n = ::WideCharToMultiByte(CP_ACP, 0, src, len, nullptr, 0, nullptr, nullptr);
    size_t base = out.size();
    out.resize(base + size_t(n));
    ::WideCharToMultiByte(CP_ACP, 0, src, len, out.data() + base, n, nullptr, nullptr);
  }
}

bool EncodeAnsiExact(TextView text, std::string& out) {
  // UTF-8 (and a few other code pages) take neither the flag nor the
  // used-default pointer; there only a lone surrogate cannot be encoded.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  for (size_t pos = 0; pos < text.size(); pos += kChunk) {
    int len = int(std::min<size_t>(kChunk, text.size() - pos));
    LPCWCH src = reinterpret_cast<LPCWCH>(text.data() + pos);
    BOOL usedDefault = FALSE;
    int n = ::WideCharToMultiByte(CP_ACP, flags, src, len, nullptr, 0, nullptr,
                                  utf8 ? nullptr : &usedDefault);
    // The first call only measures, so a failure or a replaced character stops before anything of
    // this chunk is written; chunks converted earlier stay in out.
    if (n <= 0 || usedDefault) return false;
    size_t base = out.size();
    out.resize(base + size_t(n));
    ::WideCharToMultiByte(CP_ACP, flags, src, len, out.data() + base, n, nullptr, nullptr);
  }
  return true;
}

// Succeeds only for a code page with one byte per character in which each of the 256 bytes
// converts to exactly one unit; a multibyte code page gives false.
bool AnsiSingleByteTable(char16_t table[256]) {
  CPINFO info;
  if (!::GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 1) return false;
  for (int b = 0; b < 256; ++b) {
    char byte = char(b);
    wchar_t unit = 0;
    if (::MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1) != 1) return false;
    table[b] = char16_t(unit);
  }
  return true;
}

bool NoMarkTriesUtf8() { return false; }

// Asked of the system's active ANSI code page at each call.
bool AnsiIsUtf8() { return ::GetACP() == CP_UTF8; }
bool NewListsUseUtf8() { return false; }

}  // namespace platform
}  // namespace tw
