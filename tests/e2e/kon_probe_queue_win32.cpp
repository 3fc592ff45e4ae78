/*
 * Builds console input records from comma-separated names and writes them into the process's own
 * input queue. It also lists the queue with PeekConsoleInputW, which leaves every record in place.
 * Name() labels key records with the same "+" and "-" suffix that Record() reads.
 */
#include <windows.h>

#include <sstream>
#include <vector>

#include "kon_probe_queue.h"

namespace probe {

namespace {

// The scan code is derived from the virtual key; the repeat count is 1 and the modifier state
// defaults to none.
INPUT_RECORD Key(WORD vk, wchar_t ch, bool down, DWORD controls = 0) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.wVirtualScanCode = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  r.Event.KeyEvent.uChar.UnicodeChar = ch;
  r.Event.KeyEvent.dwControlKeyState = controls;
  return r;
}

bool Record(const std::string& name, INPUT_RECORD& r) {
  // The trailing '+' or '-' selects key-down or key-up. "Esc0" differs from "Esc" only in its
  // character, 0.
  if (name == "X+" || name == "X-") r = Key('X', L'x', name.back() == '+');
  else if (name == "a+" || name == "a-") r = Key('A', L'a', name.back() == '+');
  else if (name == "Shift+") r = Key(VK_SHIFT, 0, true, SHIFT_PRESSED);
  else if (name == "Shift-") r = Key(VK_SHIFT, 0, false);
  else if (name == "Esc+" || name == "Esc-") r = Key(VK_ESCAPE, 27, name.back() == '+');
  else if (name == "Esc0+" || name == "Esc0-") r = Key(VK_ESCAPE, 0, name.back() == '+');
  else if (name == "mouse") {
    // A mouse move at a fixed position, with no key data.
    r = INPUT_RECORD{};
    r.EventType = MOUSE_EVENT;
    r.Event.MouseEvent.dwMousePosition = COORD{3, 2};
    r.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
  } else {
    // An unknown name makes InjectRecords stop before anything is written.
    return false;
  }
  return true;
}

// Only the virtual key is inspected, so "Esc0" records are also named "Esc".
std::string Name(const INPUT_RECORD& r) {
  if (r.EventType == MOUSE_EVENT) return "mouse";
  if (r.EventType != KEY_EVENT) return "event" + std::to_string(r.EventType);
  const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
  std::string name;
  switch (k.wVirtualKeyCode) {
    case 'X': name = "X"; break;
    case 'A': name = "a"; break;
    case VK_SHIFT: name = "Shift"; break;
    case VK_ESCAPE: name = "Esc"; break;
    default: name = "vk" + std::to_string(k.wVirtualKeyCode);
  }
  return name + (k.bKeyDown ? "+" : "-");
}

}  // namespace

bool InjectRecords(const std::string& records) {
  std::vector<INPUT_RECORD> list;
  std::istringstream in(records);
  std::string name;
  while (std::getline(in, name, ',')) {
    INPUT_RECORD r;
    // One bad name fails the whole batch, leaving the queue untouched.
    if (!Record(name, r)) return false;
    list.push_back(r);
  }
  DWORD written = 0;
  // Succeeds only when every record was written.
  return WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), list.data(), DWORD(list.size()),
                            &written) &&
         written == list.size();
}

std::string DescribeQueue() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(in, &count)) return "error";
  std::string out = std::to_string(count);
  // An empty queue gives just "0", with nothing peeked.
  if (count == 0) return out;
  std::vector<INPUT_RECORD> records(count);
  DWORD read = 0;
  if (!PeekConsoleInputW(in, records.data(), count, &read)) return out + " error";
  // `read` may be fewer than `count`, so only the records actually peeked are named.
  for (DWORD i = 0; i < read; ++i) out += " " + Name(records[i]);
  return out;
}

}  // namespace probe
