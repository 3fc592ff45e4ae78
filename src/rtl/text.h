// Text routines of the program: UTF-16 texts with 1-based positions where the
// program's own routines count, plus the conversions its platforms need.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tw {

using Text = std::u16string;
using TextView = std::u16string_view;

// Without leading and trailing characters of code 32 or below.
Text Trim(TextView s);

// Upper-cases every code unit, one for one (the length never changes).
Text AnsiUpperCase(TextView s);
char16_t UpperUnit(char16_t c);
// The 65536-entry table behind AnsiUpperCase.
const char16_t* UpperTable();

// Equal when same length and equal after folding ASCII a..z to A..Z only.
bool CompareTextEqual(TextView a, TextView b);

// Fills each "%s" or "%d" with the next argument, in order.
Text Format(TextView fmt, std::initializer_list<TextView> args);

Text IntToStr(int64_t v);

// Decimal digits with a "." between groups of three, counted from the right.
Text GroupDigits(int64_t v);

// UTF-8 <-> UTF-16. Invalid UTF-8 bytes become lone surrogates U+DC80..U+DCFF
// and turn back into the same byte, so any byte string round-trips.
Text FromUtf8Escaped(std::string_view s);
std::string ToUtf8Escaped(TextView s);
// Lone surrogates become U+FFFD: for showing text on a terminal or in a log.
std::string ToUtf8Display(TextView s);
void AppendUtf8Display(TextView s, std::string& out);

// Control characters (code units below 32, 127 and U+0080..U+009F) as "?":
// names from the file system shown on the console or in the log, so that a
// name can neither forge a line nor drive the terminal.
Text WithoutControls(TextView s);

// Literal helper for ASCII/UTF-8 test and message strings.
Text U(std::string_view utf8);

}  // namespace tw
