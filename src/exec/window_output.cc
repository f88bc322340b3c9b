/*
 * Draws a child's DOS output inside one window of the screen. The hook functions feed
 * WindowPutChar byte by byte; it carries out the control codes and leaves other bytes to
 * PutOrdinary. All share gWindow, whose area, cursor and previous vector must be set before the
 * hook is used. Characters are drawn at the hardware cursor, so a change of the window cursor is
 * followed by PlaceCursor.
 */
#include "exec/window_output.h"

namespace dwv {

namespace {

OutputWindow gWindow;

void ScrollWindow() { VideoScrollUp(1, gWindow.attribute, gWindow.area); }

void PlaceCursor() { VideoSetCursor(gWindow.cursor); }

void PutOrdinary(std::uint8_t code) {
  VideoWriteCharAttr(code, gWindow.attribute);
  CellPos& at = gWindow.cursor;
  const CellRect& area = gWindow.area;
  if (at.column < area.bottomRight.column) {
    ++at.column;
  } else if (at.row < area.bottomRight.row) {
    ++at.row;
    at.column = area.topLeft.column;
  } else {
    // After the bottom-right cell the row stays the same, since the scroll has already freed the
    // bottom line.
    ScrollWindow();
    at.column = area.topLeft.column;
  }
  PlaceCursor();
}

}  // namespace

OutputWindow& TheOutputWindow() { return gWindow; }

void WindowPutChar(std::uint8_t code) {
  CellPos& at = gWindow.cursor;
  const CellRect& area = gWindow.area;
  switch (code) {
    case 0x07:
      return;
    case 0x08:
      if (at.column > area.topLeft.column) {
        --at.column;
        PlaceCursor();
        // Written directly, since PutOrdinary would move the cursor right again.
        VideoWriteCharAttr(' ', gWindow.attribute);
      }
      return;
    case 0x09: {
      const std::uint8_t fromLeft = static_cast<std::uint8_t>(at.column - area.topLeft.column);
      // Stops lie every 8 cells from the left edge: with the edge at 5 and the cursor at 10, (5 +
      // 8) & 0xF8 = 8, and 8 + 5 - 10 = 3 blanks.
      const std::uint8_t blanks =
          static_cast<std::uint8_t>(static_cast<std::uint8_t>((fromLeft + 8) & 0xF8) + area.topLeft.column - at.column);
      for (std::uint8_t i = 0; i < blanks; ++i) PutOrdinary(' ');
      return;
    }
    case 0x0A:
      if (at.row < area.bottomRight.row) {
        ++at.row;
        PlaceCursor();
      } else {
        ScrollWindow();
      }
      return;
    case 0x0D:
      at.column = area.topLeft.column;
      PlaceCursor();
      return;
    default:
      PutOrdinary(code);
  }
}

void HookDisplayChar(std::uint8_t dl) { WindowPutChar(dl); }

bool HookDirectConsole(std::uint8_t dl, std::uint8_t& al) {
  // 0xFF in DL asks for input instead of naming a character to draw.
  if (dl == 0xFF) return gWindow.previous.directConsole(dl, al);
  WindowPutChar(dl);
  return false;
}

void HookDisplayString(const char* text) {
  for (; *text != '$' && *text != '\0'; ++text) WindowPutChar(static_cast<std::uint8_t>(*text));
}

bool HookWriteHandle(std::uint16_t handle, const char* data, std::uint16_t count, std::uint16_t& ax) {
  if (handle != 1 && handle != 2) return gWindow.previous.writeHandle(handle, data, count, ax);
  for (std::uint16_t i = 0; i < count; ++i) WindowPutChar(static_cast<std::uint8_t>(data[i]));
  ax = count;
  return true;
}

DosOutputVector WindowOutputHook() {
  return DosOutputVector{.displayChar = HookDisplayChar, .directConsole = HookDirectConsole, .displayString = HookDisplayString, .writeHandle = HookWriteHandle};
}

}  // namespace dwv
