#pragma once
// The emulated colour adapter in text mode 3: 80 columns, 25 rows, one page.
// A cell is a CP437 character code and an attribute; the adapter offers the
// few video services the console needs and direct access to its cells (what
// video memory is to a DOS program). It reports a VGA, no multitasker shadow
// buffer and no CGA snow.

#include <array>
#include <cstdint>

namespace dwv {

inline constexpr int kVideoColumns = 80;
inline constexpr int kVideoRows = 25;
inline constexpr std::uint8_t kTextMode80x25 = 3;
inline constexpr std::uint8_t kDisplayVgaColour = 8;  // display-combination code

struct Cell {
  std::uint8_t code = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

// 0-based absolute position.
struct CellPos {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  bool operator==(const CellPos&) const = default;
};

// Inclusive rectangle of cells.
struct CellRect {
  CellPos topLeft;
  CellPos bottomRight;
};

// Everything the display shows: cells, cursor position and shape. A value
// that can be copied and compared, so the display works on differences.
struct ScreenImage {
  std::array<Cell, kVideoColumns * kVideoRows> cells{};
  CellPos cursor;
  std::uint8_t cursorStart = 6;  // scan lines; bit 5 of the start line hides the cursor
  std::uint8_t cursorEnd = 7;
  bool operator==(const ScreenImage&) const = default;

  bool CursorVisible() const { return (cursorStart & 0x20) == 0; }
  Cell& At(int row, int column) { return cells[static_cast<std::size_t>(row * kVideoColumns + column)]; }
  const Cell& At(int row, int column) const {
    return cells[static_cast<std::size_t>(row * kVideoColumns + column)];
  }
};

struct VideoModeInfo {
  std::uint8_t mode;
  std::uint8_t columns;
  std::uint8_t page;
};

// The machine's one adapter. `beepCount` counts beeps not yet sounded by the
// display.
struct VideoAdapter {
  ScreenImage screen;
  std::uint8_t mode = kTextMode80x25;
  unsigned beepCount = 0;
};

VideoAdapter& Adapter();
// Puts the adapter back to its power-on state (blank screen, cursor home).
void VideoPowerOn();

VideoModeInfo VideoReadMode();
void VideoSetMode(std::uint8_t mode);  // every mode becomes 80x25 colour text; the screen is blanked
std::uint8_t VideoDisplayCombination();
std::uint8_t VideoLastRow();
CellPos VideoGetCursor();
void VideoSetCursor(CellPos pos);
void VideoSetCursorShape(std::uint8_t startLine, std::uint8_t endLine);
// Writes one character and attribute at the cursor; the cursor does not move.
void VideoWriteCharAttr(std::uint8_t code, std::uint8_t attribute);
Cell VideoReadCellAtCursor();
// Moves the rectangle up by `lines`, blanking the uncovered rows in
// `attribute`; 0 lines (or as many as the rectangle has rows) blanks it all.
void VideoScrollUp(std::uint8_t lines, std::uint8_t attribute, CellRect rect);
void VideoBeep();
// Teletype output over the whole screen, as the BIOS does it: CR, LF, BS and
// BEL act, other codes are written at the cursor, the screen scrolls at the
// bottom.
void VideoTeletype(std::uint8_t code);
// Direct access to the cells, row-major, kVideoColumns per row.
Cell* VideoCells();

}  // namespace dwv
