// Process-level services of one platform: error mode, program path and
// command line, the ANSI code page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/text.h"

namespace tw::platform {

// SetErrorMode: sets the process error mode, returns the previous one.
// POSIX has no such mode; the value is only kept.
uint32_t SetErrorMode(uint32_t mode);
constexpr uint32_t kSemFailCriticalErrors = 1;

// Full path of the running program file.
Text ProgramPath();

// The process exit code for a run outcome (0 success, 1 not begun, 2 a file
// failed, 3 cancelled): POSIX returns it, Windows always 0.
int ExitCode(int outcome);
// How many processors this process may run on (at least 1).
int ProcessorCount();
// Runs `start`, which starts worker threads, so that those threads never
// receive the signals that end the program (POSIX): the main thread alone
// handles them, and it may hold them off during a write that must finish.
void StartWorkerThreads(const std::function<void()>& start);

// Hands the C runtime's arguments over at start-up (POSIX takes them from
// here; Windows divides GetCommandLineW by its own rule and ignores them).
void InitArguments(int argc, char** argv);
// The process's arguments, in order, without the program's own path.
std::vector<Text> CommandLineArguments();

// The character that starts a switch: '/' on Windows, '-' on POSIX.
char16_t SwitchCharacter();
// POSIX: a switch character starts a switch only at the start of an argument,
// so "my-file.txt" stays a file name. Windows: anywhere in an argument.
bool SwitchOnlyAtArgumentStart();
// The example paths of the help screen, as a user of this platform types them.
Text HelpExample1Path();
// How the help names the folder of the default files: "Programmordner" on
// Windows, "aktuellen Ordner" on POSIX, where they lie in the current folder.
Text DefaultFilesFolderWord();
Text HelpExample2Path();

// Decodes bytes that carry no byte-order mark. Returns true when the ANSI code
// page was used; false when the bytes were read as UTF-8 (POSIX: the whole
// file was valid UTF-8). Every byte string decodes without loss.
bool DecodeWithoutMark(std::string_view bytes, Text& out);
// True when the ANSI code page maps every byte to one UTF-16 unit; the table
// then holds that mapping (the fast path of decoding).
bool AnsiSingleByteTable(char16_t table[256]);
// POSIX: a file without a mark is read as UTF-8 when all of it is valid UTF-8.
bool NoMarkTriesUtf8();
// Encodes in the ANSI code page, appending to out; unmappable characters
// become what the platform's conversion makes of them.
void EncodeAnsi(TextView text, std::string& out);
// Encodes in the ANSI code page, appending to out, without any replacement
// or best fit. Returns false when a character cannot be represented; out
// then holds an unspecified part of the text.
bool EncodeAnsiExact(TextView text, std::string& out);
// True where the ANSI code page is UTF-8 (a mark is then written before text).
bool AnsiIsUtf8();
// How a list that was never loaded is saved: true = UTF-8 without mark (POSIX),
// false = the ANSI code page.
bool NewListsUseUtf8();

}  // namespace tw::platform
