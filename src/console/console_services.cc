/*
 * Keeps the one record of the text screen and does the window's cursor, scroll and clear work from
 * it through the video services. ConsoleStartup fills the record, installs the break handlers and
 * opens both standard streams on the console; ConsoleReset takes mode, size and cell pointer from
 * the adapter and widens the window to the full screen. The break key only sets a flag here, which
 * ServiceBreak acts on later.
 */
#include "console/console_services.h"

#include "console/console_device.h"
#include "pc/display.h"
#include "dos/interrupts.h"
#include "runtime/runtime.h"
#include "runtime/text_stream.h"

namespace dwv {

namespace {

ConsoleState gConsole;

bool IsTextMode(std::uint8_t mode) { return mode <= 3 || mode == 7; }

}  // namespace

ConsoleState& Console() { return gConsole; }

void ConsoleStartup() {
  gConsole = ConsoleState{};
  // Without the top bit, mode 0x83 counts as text mode 3 and is kept.
  if (!IsTextMode(VideoReadMode().mode & 0x7F)) VideoSetMode(kTextMode80x25);

  gConsole.breakCheck = true;
  // Read before checking is switched off, because ConsoleExit puts this value back.
  gConsole.savedDosBreak = DosGetBreakChecking();
  DosSetBreakChecking(0);
  AddExitStep(ConsoleExit);

  // No BIOS ROM signature can mark a snow-free CGA here; the adapter is a VGA.
  gConsole.breakPending = false;
  // Sets videoCells and the screen size but not directVideo or textAttribute, which follow below.
  ConsoleReset();

  // The cursor has one source on the emulated adapter: the service and the
  // adapter's own record agree, so cells and cursor are reached directly.
  gConsole.directVideo = VideoGetCursor() == Adapter().screen.cursor;

  // New text takes the colours already at the cursor, without bit 7: 0x87 gives 0x07.
  gConsole.textAttribute = static_cast<std::uint8_t>(VideoReadCellAtCursor().attribute & 0x7F);
  SetBreakKeyHandler(OnBreakKey);
  // A break that comes while an output call waits is serviced there.
  SetIoBreakHandler(ServiceBreak);
  // A run-time error report that standard output cannot take is shown here.
  SetReportScreen(ShowLastLine);

  ConsoleAttach(StdInput());
  ConsoleAttach(StdOutput());
  StreamOpen(StdInput(), true);
  StreamOpen(StdOutput(), false);

  ScreenImage& s = Adapter().screen;
  const unsigned shape = static_cast<unsigned>(s.cursorStart << 8 | s.cursorEnd);
  if (shape == 0x0607 && gConsole.videoMode == 7) {
    s.cursorStart = 0x0B;
    s.cursorEnd = 0x0C;
  } else if (shape == 0x0067) {
    s.cursorStart = 0x06;
    s.cursorEnd = 0x07;
  }
}

void ConsoleReset() {
  const VideoModeInfo info = VideoReadMode();
  gConsole.videoMode = static_cast<std::uint8_t>(info.mode & 0x7F);
  gConsole.screenColumns = info.columns;
  gConsole.activePage = info.page;
  gConsole.textMode = IsTextMode(gConsole.videoMode);
  gConsole.videoCells = VideoCells();
  // The emulated adapter has no multitasker shadow buffer to ask for.
  gConsole.shadowBuffer = false;

  const std::uint8_t display = VideoDisplayCombination();
  const bool egaClass = display == 1 || display == 2 || display == 4 || display == 5 || display == 6 ||
                        display == 7 || display == 8 || display == 10 || display == 11 || display == 12;
  // A code not listed above, such as 0, gives 25 rows without asking the adapter; for a listed
  // one, a last row of 49 makes 50 rows.
  gConsole.screenRows = egaClass ? static_cast<std::uint16_t>(1 + VideoLastRow()) : 25;
  const bool ega = display == 4 || display == 5;
  const bool vga = display == 7 || display == 8;
  gConsole.compactFont = gConsole.screenColumns <= 80 &&
                         ((gConsole.screenRows == 43 && ega) || (gConsole.screenRows == 50 && vga));
  gConsole.snowAvoidance = display == 2;

  gConsole.windowMin = {0, 0};
  gConsole.windowMax = {static_cast<std::uint8_t>(gConsole.screenColumns - 1),
                        static_cast<std::uint8_t>(gConsole.screenRows - 1)};
}

void SetCursorShape(std::uint8_t startLine, std::uint8_t endLine) { VideoSetCursorShape(startLine, endLine); }

void HideCursor() { SetCursorShape(0x20, 0x00); }

void ShowNormalCursor() {
  if (gConsole.compactFont)
    SetCursorShape(5, 7);
  else if (gConsole.videoMode == 7)
    SetCursorShape(11, 12);
  else
    SetCursorShape(6, 7);
}

CellPos ReadCursor() {
  if (gConsole.directVideo && !gConsole.shadowBuffer) return Adapter().screen.cursor;
  return VideoGetCursor();
}

void PlaceCursor(std::uint8_t row, std::uint8_t column) { VideoSetCursor(CellPos{row, column}); }

void ScrollWindowUp(std::uint8_t lines, std::uint8_t attribute, ConsolePoint topLeft, ConsolePoint bottomRight) {
  VideoScrollUp(lines, attribute, CellRect{{topLeft.row, topLeft.column}, {bottomRight.row, bottomRight.column}});
}

void ClearWindow() {
  // A scroll by 0 lines blanks the whole area, as in the BIOS service.
  ScrollWindowUp(0, gConsole.textAttribute, gConsole.windowMin, gConsole.windowMax);
  PlaceCursor(gConsole.windowMin.row, gConsole.windowMin.column);
}

// One bad edge leaves window and cursor as they were. Edges come 1-based and are kept 0-based,
// both ends included: 1, 1, 80, 25 becomes columns 0 to 79 and rows 0 to 24, with the cursor moved
// to the top left.
void SetWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  if (!(1 <= x1 && x1 <= x2 && x2 <= gConsole.screenColumns)) return;
  if (!(1 <= y1 && y1 <= y2 && y2 <= gConsole.screenRows)) return;
  gConsole.windowMin = {static_cast<std::uint8_t>(x1 - 1), static_cast<std::uint8_t>(y1 - 1)};
  gConsole.windowMax = {static_cast<std::uint8_t>(x2 - 1), static_cast<std::uint8_t>(y2 - 1)};
  PlaceCursor(gConsole.windowMin.row, gConsole.windowMin.column);
}

// With a window over columns 10 to 19, x = 3 goes to screen column 12, and x = 11 is ignored.
void MoveCursor(std::uint8_t x, std::uint8_t y) {
  const int width = gConsole.windowMax.column - gConsole.windowMin.column + 1;
  const int height = gConsole.windowMax.row - gConsole.windowMin.row + 1;
  if (x < 1 || x > width || y < 1 || y > height) return;
  PlaceCursor(static_cast<std::uint8_t>(gConsole.windowMin.row + y - 1),
              static_cast<std::uint8_t>(gConsole.windowMin.column + x - 1));
}

std::uint8_t CursorColumn() { return static_cast<std::uint8_t>(ReadCursor().column - gConsole.windowMin.column + 1); }

std::uint8_t CursorRow() { return static_cast<std::uint8_t>(ReadCursor().row - gConsole.windowMin.row + 1); }

void WriteAt(const Str255& text, std::uint16_t row, std::uint16_t column, std::uint8_t attribute) {
  if (text.Empty() || row < 1 || column < 1) return;
  const std::size_t cells = static_cast<std::size_t>(gConsole.screenRows) * gConsole.screenColumns;
  // Neither window nor cursor plays a part here. On 80 columns, row 2, column 79 is index 158, so
  // a third character lands on 160, the start of the next row.
  std::size_t index = static_cast<std::size_t>(row - 1) * gConsole.screenColumns + (column - 1);
  // A text that would run past the last cell is cut there instead of
  // writing beyond the screen.
  for (std::size_t i = 0; i < text.Size() && index < cells; ++i, ++index)
    gConsole.videoCells[index] = Cell{text.Code(i), attribute};
  DisplayPaintIfDue();
}

void ConsoleExit() { DosSetBreakChecking(gConsole.savedDosBreak); }

// Writes nothing and ends nothing itself. With breakCheck off the key is dropped, and a break
// noted earlier is cleared as well.
void OnBreakKey() { gConsole.breakPending = gConsole.breakCheck; }

}  // namespace dwv
