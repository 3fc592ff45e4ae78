// Console primitives on a POSIX terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/posix_signals.h"
#include "rtl/errors.h"
#include "rtl/piecewise_decode.h"

namespace tw::platform {

namespace {

bool outputIsTerminal = false;
std::string outputBuffer;
constexpr size_t kOutputBufferSize = 64 * 1024;

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      throw EInOutError(err, FromUtf8Escaped(std::strerror(err)));
    }
    data += n;
    size -= size_t(n);
  }
}

// Keys: standard input on a terminal runs without canonical mode and echo
// from the first key query until the process ends.
bool inputChecked = false;
bool inputInteractive = false;
bool rawModeOn = false;
std::deque<InputEvent> pendingEvents;
int pushedBackByte = -1;

void RestoreTerminalAtExit() { RestoreTerminal(); }

void EnsureRawMode() {
  if (inputChecked) return;
  inputChecked = true;
  inputInteractive = ::isatty(STDIN_FILENO) == 1;
  if (!inputInteractive) return;
  termios saved;
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  RememberTerminal(saved);
  std::atexit(&RestoreTerminalAtExit);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawModeOn = true;
}

bool ByteWaiting(int timeoutMs) {
  if (pushedBackByte >= 0) return true;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// One byte, waiting for it; -1 at end of input or on an error.
int ReadByte() {
  if (pushedBackByte >= 0) {
    int b = pushedBackByte;
    pushedBackByte = -1;
    return b;
  }
  unsigned char b;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    // No key can come any more: the callers must not wait for one.
    inputInteractive = false;
    return -1;
  }
}

InputEvent KeyDown(uint16_t vk, char16_t ch) {
  InputEvent ev;
  ev.isKey = true;
  ev.keyDown = true;
  ev.virtualKey = vk;
  ev.ch = ch;
  return ev;
}

// Decodes the bytes of one key press into events.
bool DecodeKey(InputEvent& ev) {
  int b = ReadByte();
  if (b < 0) return false;
  if (b == 0x1B) {
    if (!ByteWaiting(30)) {
      ev = KeyDown(27, 27);
      return true;
    }
    int next = ReadByte();
    if (next == '[') {
      // CSI: parameters and intermediates up to a final byte 0x40..0x7E.
      for (;;) {
        int c = ReadByte();
        if (c < 0 || (c >= 0x40 && c <= 0x7E)) break;
      }
      ev = KeyDown(0, 0);
      return true;
    }
    if (next == 'O') {
      ReadByte();
      ev = KeyDown(0, 0);
      return true;
    }
    pushedBackByte = next;
    ev = KeyDown(27, 27);
    return true;
  }
  if (b == '\r' || b == '\n') {
    ev = KeyDown(13, 13);
    return true;
  }
  if (b < 0x80) {
    char16_t ch = char16_t(b);
    uint16_t vk = (ch >= u'a' && ch <= u'z') ? uint16_t(ch - 32) : uint16_t(ch);
    ev = KeyDown(vk, ch);
    return true;
  }
  // A UTF-8 sequence: collect its continuation bytes.
  std::string seq(1, char(b));
  // A byte that cannot lead a sequence stands alone.
  const size_t need = std::max<size_t>(Utf8Length(static_cast<unsigned char>(b)), 1);
  while (seq.size() < need) {
    int c = ReadByte();
    if (c < 0) break;
    if ((c & 0xC0) != 0x80) {
      pushedBackByte = c;
      break;
    }
    seq.push_back(char(c));
  }
  Text units = FromUtf8Escaped(seq);
  for (size_t i = 1; i < units.size(); ++i) pendingEvents.push_back(KeyDown(0, units[i]));
  ev = KeyDown(0, units.empty() ? char16_t(0xFFFD) : units[0]);
  return true;
}

}  // namespace

ConsoleWindow ReadConsoleWindow() {
  outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  ConsoleWindow w{true, 0};
  winsize ws;
  if (outputIsTerminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 &&
      ws.ws_col > 0) {
    w.noWindow = false;
    w.height = int16_t(ws.ws_row > 0x7FFF ? 0x7FFF : ws.ws_row);
  }
  InstallTerminationCleanup();
  return w;
}

void EnableProcessedOutput() {}
void EnableProcessedInput() {}

void WriteOutput(TextView text) {
  std::string bytes = ToUtf8Display(text);
  if (outputIsTerminal) {
    WriteAll(bytes.data(), bytes.size());
    return;
  }
  // Redirected output is written out at every line end, so that a reader
  // sees progress, a signal loses no finished line, and a failed write ends
  // the run before the next file.
  outputBuffer.append(bytes);
  if (bytes.find('\n') != std::string::npos || outputBuffer.size() >= kOutputBufferSize)
    FlushOutput();
}

void FlushOutput() {
  if (outputBuffer.empty()) return;
  std::string pending;
  pending.swap(outputBuffer);
  WriteAll(pending.data(), pending.size());
}

bool InputIsInteractive() {
  EnsureRawMode();
  return inputInteractive;
}

bool InputPending() {
  EnsureRawMode();
  if (!inputInteractive) return false;
  return !pendingEvents.empty() || ByteWaiting(0);
}

bool ReadInputEvent(InputEvent& ev) {
  EnsureRawMode();
  if (!pendingEvents.empty()) {
    ev = pendingEvents.front();
    pendingEvents.pop_front();
    return true;
  }
  if (!inputInteractive) return false;
  return DecodeKey(ev);
}

void MessageBeep() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  const char bel = '\a';
  ssize_t ignored = ::write(fd, &bel, 1);
  (void)ignored;
  ::close(fd);
}

}  // namespace tw::platform
