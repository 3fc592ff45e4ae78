// Console primitives of one platform: what the console layer (TwKonsole) is
// built on. Windows: the console API; POSIX: the terminal.
#pragma once

#include <cstdint>

#include "rtl/text.h"

namespace tw::platform {

struct ConsoleWindow {
  bool noWindow;   // no usable window: output redirected, or a size of 0
  int16_t height;  // visible rows; 0 when noWindow
};

// Fetches the standard handles and the window geometry (once, at start-up).
ConsoleWindow ReadConsoleWindow();

// Switch on processed output/input where standard output/input is a console.
void EnableProcessedOutput();
void EnableProcessedInput();

// Writes the text to standard output; on a console it is shown when the call
// returns, redirected it is written out at the latest with its line end.
// Throws EInOutError when the write fails.
void WriteOutput(TextView text);
// Writes out whatever redirected output is still buffered.
void FlushOutput();

// False when standard input is no console/terminal: no key can ever come.
bool InputIsInteractive();

struct InputEvent {
  bool isKey = false;
  bool keyDown = false;
  uint16_t virtualKey = 0;
  char16_t ch = 0;
};

// True when at least one input event is queued; never waits.
bool InputPending();
// Reads one input event, waiting until there is one. False when the read failed.
bool ReadInputEvent(InputEvent& ev);

// The system's default beep (MessageBeep(MB_OK)).
void MessageBeep();

}  // namespace tw::platform
