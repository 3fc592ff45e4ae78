/*
 * Sends all console text through one replaceable output function, which defaults to the platform
 * writer, and turns platform input events into a blocking key read and a non-blocking Esc poll.
 * KonStart fills the shared window flag and height and switches on processed modes. KonWrite,
 * KonWriteLn and the banner all go through the output function, so a test that swaps it captures
 * their output.
 */
#include "TwKonsole/TwKonsole.h"

#include "platform/console.h"
#include "platform/system.h"
#include "rtl/paths.h"

namespace tw {

bool KonKeinFenster = true;
int16_t KonHoehe = 0;

namespace {

void PlatformOutput(TextView text) { platform::WriteOutput(text); }

// KonSetzeAusgabeZiel never stores null here; it falls back to PlatformOutput, so the writers call
// this pointer without a check.
KonAusgabeZiel ausgabeZiel = &PlatformOutput;

constexpr char16_t kEsc = 27;
constexpr char16_t kEnter = 13;

}  // namespace

KonAusgabeZiel KonSetzeAusgabeZiel(KonAusgabeZiel ziel) {
  KonAusgabeZiel alt = ausgabeZiel;
  ausgabeZiel = ziel ? ziel : &PlatformOutput;
  // Returning the previous target lets a caller put it back after capturing output.
  return alt;
}

void KonInfoLesen() {
  platform::ConsoleWindow w = platform::ReadConsoleWindow();
  KonKeinFenster = w.noWindow;
  KonHoehe = w.noWindow ? int16_t(0) : w.height;
}

void KonVerarbeiteteAusgabe() { platform::EnableProcessedOutput(); }
void KonVerarbeiteteEingabe() { platform::EnableProcessedInput(); }

void KonStart() {
  KonInfoLesen();
  KonVerarbeiteteAusgabe();
  KonVerarbeiteteEingabe();
}

void KonWrite(TextView text) {
  if (text.empty()) return;
  ausgabeZiel(text);
}

void KonWriteLn(TextView text) {
  Text line;
  // Text and line end are joined first so they reach the target in one call. An empty text still
  // writes CR LF.
  line.reserve(text.size() + 2);
  line.append(text);
  line.append(u"\r\n");
  ausgabeZiel(line);
}

bool KonKeyPressed() { return platform::InputPending(); }

char16_t KonReadKey() {
  // A prompt must be visible before we wait, also when output is redirected.
  platform::FlushOutput();
  for (;;) {
    // Without a console no key can ever arrive, so Enter is returned instead of waiting forever.
    if (!platform::InputIsInteractive()) return kEnter;
    platform::InputEvent ev;
    if (!platform::ReadInputEvent(ev)) continue;
    if (!ev.isKey || !ev.keyDown) continue;
    // Wine may report Esc with character 0; the virtual-key code is reliable.
    if (ev.virtualKey == 27 && ev.ch == 0) return kEsc;
    // Key events that yield no character are skipped, and the loop waits for the next one.
    if (ev.ch == 0) continue;
    return ev.ch;
  }
}

bool KonEscPressed() {
  bool result = false;
  // Every pending event is consumed, other keys as well. The loop stops at the first Esc key-down
  // and leaves later input queued.
  while (!result && KonKeyPressed()) {
    platform::InputEvent ev;
    if (!platform::ReadInputEvent(ev)) break;
    result = ev.isKey && ev.keyDown && ev.virtualKey == 27;
  }
  return result;
}

Text KonBannerKopf(TextView version) {
  return Format(u"%s %s (%s)", {WithoutControls(ExtractFileName(platform::ProgramPath())), version, u"tw-cpp20"});
}

void KonBanner(TextView jahre, TextView version) {
  KonWriteLn(KonBannerKopf(version));
  KonWriteLn(Text(u"Textwechsler-Projekt, freie Software, ") + Text(jahre));
  KonWriteLn(Format(u"    E-Mail: %s, Internet: %s",
                    {u"textwechsler@example.org", u"https://textwechsler.example.org"}));
}

}  // namespace tw
