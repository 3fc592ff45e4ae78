// Console primitives on the Windows console API.
#include <windows.h>

#include <string>

#include "platform/console.h"
#include "rtl/errors.h"

namespace tw::platform {

namespace {

// These are filled by ReadConsoleWindow, and the writers and readers below use them, so that call
// has to come first.
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
bool outputIsConsole = false;
std::string outputBuffer;
constexpr size_t kOutputBufferSize = 64 * 1024;

void WriteBytes(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // Chunks of at most 2^30 bytes keep the length within a DWORD. A write that reports 0 bytes
    // counts as failed, so the loop cannot spin.
    DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left);
    DWORD written = 0;
    if (!::WriteFile(output, p, chunk, &written, nullptr) || written == 0) {
      DWORD err = ::GetLastError();
      throw EInOutError(int(err), Format(u"E/A-Fehler %d", {IntToStr(err)}));
    }
    p += written;
    left -= written;
  }
}

std::string Encode(TextView text, UINT codePage) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWCH>(text.data()), int(text.size()),
                                nullptr, 0, nullptr, nullptr);
  // The first call only measures the size; a text that fails to convert gives an empty string
  // instead of a negative size.
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWCH>(text.data()), int(text.size()),
                          out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

ConsoleWindow ReadConsoleWindow() {
  input = ::GetStdHandle(STD_INPUT_HANDLE);
  output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  // A character device counts as a console only when GetConsoleMode also succeeds, which rules out
  // other character devices.
  outputIsConsole = ::GetFileType(output) == FILE_TYPE_CHAR && ::GetConsoleMode(output, &mode);
  ConsoleWindow w{true, 0};
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(output, &info)) {
    w.noWindow = info.dwMaximumWindowSize.X <= 0 || info.dwMaximumWindowSize.Y <= 0;
    // The height is that of the visible window, not the buffer: Top 0 and Bottom 29 give 30 rows.
    if (!w.noWindow) w.height = int16_t(info.srWindow.Bottom - info.srWindow.Top + 1);
  }
  return w;
}

void EnableProcessedOutput() {
  DWORD mode;
  if (::GetConsoleMode(output, &mode)) ::SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT);
}

void EnableProcessedInput() {
  DWORD mode;
  if (::GetConsoleMode(input, &mode)) ::SetConsoleMode(input, mode | ENABLE_PROCESSED_INPUT);
}

void WriteOutput(TextView text) {
  if (outputIsConsole) {
    // Console output uses the console code page; redirected output below uses the ANSI code page.
    WriteBytes(Encode(text, ::GetConsoleOutputCP()));
    return;
  }
  // Redirected output is written out at every line end, so that a reader
  // sees progress and a failed write ends the run before the next file.
  const std::string bytes = Encode(text, CP_ACP);
  outputBuffer.append(bytes);
  if (bytes.find('\n') != std::string::npos || outputBuffer.size() >= kOutputBufferSize)
    FlushOutput();
}

void FlushOutput() {
  if (outputBuffer.empty()) return;
  std::string pending;
  pending.swap(outputBuffer);
  WriteBytes(pending);
}

bool InputIsInteractive() {
  DWORD mode;
  // GetConsoleMode fails on a pipe or a file, which is how redirected input is told apart from a
  // console.
  return ::GetConsoleMode(input, &mode) != 0;
}

bool InputPending() {
  // Wine's console takes in what the terminal typed only while the input is
  // waited on or read; a zero wait does that and changes nothing on Windows.
  ::WaitForSingleObject(input, 0);
  DWORD n = 0;
  return ::GetNumberOfConsoleInputEvents(input, &n) && n > 0;
}

bool ReadInputEvent(InputEvent& ev) {
  INPUT_RECORD rec;
  DWORD read = 0;
  if (!::ReadConsoleInputW(input, &rec, 1, &read) || read == 0) return false;
  // The event is cleared first, so a non-key event, returned as success with isKey false, carries
  // no stale fields; callers skip such events.
  ev = InputEvent{};
  if (rec.EventType == KEY_EVENT) {
    ev.isKey = true;
    ev.keyDown = rec.Event.KeyEvent.bKeyDown != 0;
    ev.virtualKey = rec.Event.KeyEvent.wVirtualKeyCode;
    ev.ch = char16_t(rec.Event.KeyEvent.uChar.UnicodeChar);
  }
  return true;
}

void MessageBeep() { ::MessageBeep(MB_OK); }

}  // namespace tw::platform
