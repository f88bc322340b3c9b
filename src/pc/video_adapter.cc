/*
 * Holds the one emulated text screen in memory and changes it through video-service calls; nothing
 * here draws on the terminal. All calls share one adapter object, and single-character reads and
 * writes take their position from its cursor, so the cursor must be placed first. Teletype output
 * moves the cursor itself and uses the scroll routine at the bottom row.
 */
#include "pc/video_adapter.h"

#include <algorithm>

namespace dwv {

namespace {
VideoAdapter gAdapter;
}

VideoAdapter& Adapter() { return gAdapter; }

void VideoPowerOn() { gAdapter = VideoAdapter{}; }

VideoModeInfo VideoReadMode() {
  return {gAdapter.mode, static_cast<std::uint8_t>(kVideoColumns), 0};
}

void VideoSetMode(std::uint8_t /*mode*/) {
  gAdapter.mode = kTextMode80x25;
  gAdapter.screen.cells.fill(Cell{});
  gAdapter.screen.cursor = {};
}

std::uint8_t VideoDisplayCombination() { return kDisplayVgaColour; }

std::uint8_t VideoLastRow() { return kVideoRows - 1; }

CellPos VideoGetCursor() { return gAdapter.screen.cursor; }

void VideoSetCursor(CellPos pos) {
  // A position off the screen is ignored, so cell lookups by cursor stay inside the array.
  if (pos.row < kVideoRows && pos.column < kVideoColumns) gAdapter.screen.cursor = pos;
}

void VideoSetCursorShape(std::uint8_t startLine, std::uint8_t endLine) {
  gAdapter.screen.cursorStart = startLine;
  gAdapter.screen.cursorEnd = endLine;
}

void VideoWriteCharAttr(std::uint8_t code, std::uint8_t attribute) {
  const CellPos c = gAdapter.screen.cursor;
  gAdapter.screen.At(c.row, c.column) = Cell{code, attribute};
}

Cell VideoReadCellAtCursor() {
  const CellPos c = gAdapter.screen.cursor;
  return gAdapter.screen.At(c.row, c.column);
}

void VideoScrollUp(std::uint8_t lines, std::uint8_t attribute, CellRect rect) {
  int top = rect.topLeft.row, left = rect.topLeft.column;
  int bottom = rect.bottomRight.row, right = rect.bottomRight.column;
  if (bottom >= kVideoRows) bottom = kVideoRows - 1;
  if (right >= kVideoColumns) right = kVideoColumns - 1;
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  const int n = (lines == 0 || lines >= height) ? height : lines;
  ScreenImage& s = gAdapter.screen;
  const int width = right - left + 1;
  // Goes top down so that each source row is read before it is overwritten. Scrolling rows 0-24 by
  // 1 copies rows 1-24 to 0-23 and blanks row 24; with n equal to the height nothing is copied.
  for (int row = top; row <= bottom - n; ++row) std::copy_n(&s.At(row + n, left), width, &s.At(row, left));
  for (int row = bottom - n + 1; row <= bottom; ++row) std::fill_n(&s.At(row, left), width, Cell{' ', attribute});
}

void VideoBeep() { ++gAdapter.beepCount; }

void VideoTeletype(std::uint8_t code) {
  ScreenImage& s = gAdapter.screen;
  CellPos& c = s.cursor;
  auto lineFeed = [&] {
    if (c.row + 1 < kVideoRows) {
      ++c.row;
    } else {
      // Read before the scroll, which may put another cell under the cursor.
      const std::uint8_t attr = s.At(c.row, c.column).attribute;
      VideoScrollUp(1, attr, CellRect{{0, 0}, {kVideoRows - 1, kVideoColumns - 1}});
    }
  };
  switch (code) {
    case '\r': c.column = 0; break;
    case '\n': lineFeed(); break;
    case '\b': if (c.column > 0) --c.column; break;
    case '\a': VideoBeep(); break;
    default:
      // The cell keeps its attribute; only the character changes.
      s.At(c.row, c.column).code = code;
      // The column goes back to 0 before the line feed looks up the cursor's cell: row 24, column
      // 80 would be index 2000, one past the last.
      if (++c.column >= kVideoColumns) {
        c.column = 0;
        lineFeed();
      }
  }
}

Cell* VideoCells() { return gAdapter.screen.cells.data(); }

}  // namespace dwv
