// The program's only road to the console: writing, keys, Esc polling, the
// window height for paging, and the banner.
#pragma once

#include <cstdint>

#include "rtl/text.h"

namespace tw {

// Set once by KonStart; true when there is no usable console window.
extern bool KonKeinFenster;
// Height of the visible console window in rows (0 without a window).
extern int16_t KonHoehe;

// Start-up of the unit: handles, window height, processed output and input.
// Writes nothing.
void KonStart();
void KonInfoLesen();
void KonVerarbeiteteAusgabe();
void KonVerarbeiteteEingabe();

// Writes the text unchanged, without a line end. Throws EInOutError on failure.
void KonWrite(TextView text);
// Writes the text and CR LF in one write.
void KonWriteLn(TextView text = {});

// True when any input event is queued; reads nothing, never waits.
bool KonKeyPressed();
// Waits for a key that yields a character and returns it (Enter 13, Esc 27).
// Returns 13 at once when standard input is no console.
char16_t KonReadKey();
// Reads pending input up to the first Esc key-down; true when it met one.
bool KonEscPressed();

// Three banner lines: name, version and build tag; maker and years; contact.
void KonBanner(TextView jahre, TextView version);
// The banner's first line: program file name, version and build tag.
Text KonBannerKopf(TextView version);

// Where written text goes; tests replace it to capture the output.
using KonAusgabeZiel = void (*)(TextView);
KonAusgabeZiel KonSetzeAusgabeZiel(KonAusgabeZiel ziel);

}  // namespace tw
