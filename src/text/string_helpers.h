#pragma once
// String helpers on short strings: upper- and lower-casing with the national
// letters of code page 437, padding on the right, trimming of blanks and
// control characters, and the module's overlap-safe byte copy.
// Every text operation takes its argument by value and returns a new text.

#include <cstdint>

#include "runtime/short_string.h"

namespace dwv {

// Case conversion. UpperChar maps "a".."z" itself, leaves the other codes
// below 128 alone and hands every code 128..255 to the national case map.
// LowerChar uses only the built-in lower-case table, never the case map.
char UpperChar(char c);
Str255 UpperText(Str255 text);
char LowerChar(char c);
Str255 LowerText(Str255 text);

// Padding: appends `fill` until the text is `width` long; a text that is
// already that long or longer comes back unchanged (never shortened).
Str255 PadWith(Str255 text, char fill, std::uint8_t width);
Str255 PadBlanks(Str255 text, std::uint8_t width);

// Drops trailing, then leading characters with codes 0..32; inner ones stay.
Str255 TrimText(Str255 text);

// The national case map: one process-wide routine that upper-cases codes
// 128..255. It starts as BuiltInUpperCase; SelectCaseMap chooses it at
// start-up (the country case map of the DOS layer, the one file names are
// folded with), UseBuiltInCaseMap puts the built-in routine back,
// InstallCaseMap sets any routine (the hook through which a test's comes in).
using CaseMapRoutine = char (*)(char);
char BuiltInUpperCase(char c);
void SelectCaseMap();
void UseBuiltInCaseMap();
void InstallCaseMap(CaseMapRoutine routine);
CaseMapRoutine CurrentCaseMap();

// Copies `count` bytes; runs backwards when the destination lies above the
// source, forwards otherwise, so overlapping ranges come out right.
void MoveBytes(const void* source, void* destination, std::uint16_t count);

}  // namespace dwv
