#pragma once
// The console: the text screen's state (window, attribute, cursor) and the
// few screen operations the program uses. Positions at the interfaces are
// 1-based: SetWindow and WriteAt absolute, MoveCursor, CursorColumn and
// CursorRow relative to the window. Invalid windows and cursor positions are
// ignored without a trace.

#include <cstdint>

#include "pc/video_adapter.h"
#include "runtime/short_string.h"

namespace dwv {

struct ConsolePoint {
  std::uint8_t column = 0;
  std::uint8_t row = 0;
};

// One record for the whole process.
struct ConsoleState {
  std::uint8_t videoMode = 0;
  bool compactFont = false;
  std::uint16_t screenColumns = 80;
  std::uint16_t screenRows = 25;
  std::uint8_t activePage = 0;
  bool textMode = true;
  Cell* videoCells = nullptr;  // the active page's cells (or a shadow buffer's)
  bool shadowBuffer = false;
  bool multitaskerCheck = false;
  bool directVideo = true;
  std::uint8_t textAttribute = 0x07;
  ConsolePoint windowMin;
  ConsolePoint windowMax{79, 24};
  bool breakCheck = true;
  volatile bool breakPending = false;
  std::uint8_t savedDosBreak = 0;
  bool snowAvoidance = false;
};

ConsoleState& Console();

void ConsoleStartup();
void ConsoleReset();
void HideCursor();
void ShowNormalCursor();
void SetCursorShape(std::uint8_t startLine, std::uint8_t endLine);
void ClearWindow();
void SetWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
void MoveCursor(std::uint8_t x, std::uint8_t y);
std::uint8_t CursorColumn();
std::uint8_t CursorRow();
void WriteAt(const Str255& text, std::uint16_t row, std::uint16_t column, std::uint8_t attribute);
CellPos ReadCursor();
void PlaceCursor(std::uint8_t row, std::uint8_t column);
void ScrollWindowUp(std::uint8_t lines, std::uint8_t attribute, ConsolePoint topLeft, ConsolePoint bottomRight);
void ConsoleExit();
void OnBreakKey();

}  // namespace dwv
