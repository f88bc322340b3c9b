#pragma once
// Output confined to a window: the output window record, the character
// writer that draws inside it with the video services (a cursor of the
// window's own, tab stops from its left edge, wrapping, scrolling), and the
// output hook that takes the four DOS output services over while a child
// runs in the window. Nothing outside the window is ever drawn.

#include <cstdint>

#include "dos/dos_output.h"
#include "pc/video_adapter.h"

namespace dwv {

// The window of the run in progress, 0-based screen coordinates; one record
// for the whole program, rewritten by every windowed run. `previous` is the
// output vector found when the hook was installed.
struct OutputWindow {
  DosOutputVector previous;
  CellPos cursor;
  CellRect area;
  std::uint8_t attribute = 0x07;
};

OutputWindow& TheOutputWindow();

// Draws one byte in the window: BEL nothing, BS one cell left with a blank
// (never past the left edge), TAB blanks to the next stop, LF one row down
// (scrolling on the bottom row, column kept), CR to the left edge; any other
// byte is written at the hardware cursor and the window cursor advances,
// wrapping to the next row and scrolling after the bottom-right cell.
void WindowPutChar(std::uint8_t code);

// The hook's services: 02h and 06h (output) draw the character, 09h the
// string up to "$" (a zero byte also ends it here), 40h on handles 1 and 2 the bytes (a "$" among them too)
// with AX the count. 06h input and writes to other handles go on to
// `previous`.
void HookDisplayChar(std::uint8_t dl);
bool HookDirectConsole(std::uint8_t dl, std::uint8_t& al);
void HookDisplayString(const char* text);
bool HookWriteHandle(std::uint16_t handle, const char* data, std::uint16_t count, std::uint16_t& ax);

// The hook as an output vector.
DosOutputVector WindowOutputHook();

}  // namespace dwv
