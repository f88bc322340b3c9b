/*
 * Runs a command with its DOS output drawn in a rectangle of the screen. RunInWindowWith fills the
 * shared window record, puts the window's hook in place of the output vector, and hands the
 * command to RunCommandWith. Afterwards the console size and both vectors are put back, whatever
 * the result was.
 */
#include "exec/run_in_window.h"

#include "dos/dos_exec.h"
#include "dos/dos_output.h"
#include "dos/interrupts.h"
#include "exec/run_command.h"
#include "exec/window_output.h"
#include "pc/video_adapter.h"

namespace dwv {

namespace {

void IgnoreEvent(std::uint8_t, std::uint16_t) {}

}  // namespace

std::int16_t RunInWindow(Str255 command, bool useInterpreter, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2,
                         std::uint8_t y2, std::uint8_t attribute) {
  return RunInWindowWith(command, useInterpreter, x1, y1, x2, y2, attribute, LoadAndExecuteNow());
}

std::int16_t RunInWindowWith(Str255 command, bool useInterpreter, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2,
                             std::uint8_t y2, std::uint8_t attribute, const CommandExecutor& executor) {
  // Checked first, so a bad window leaves the record, cursor and vectors untouched.
  if (x1 > x2 || y1 > y2 || x1 == 0 || y1 == 0) return 99;
  OutputWindow& window = TheOutputWindow();
  // Corners become 0-based with the row first: x 1 to 80 and y 5 to 25 give (4, 0) to (24, 79).
  window.area.topLeft = CellPos{static_cast<std::uint8_t>(y1 - 1), static_cast<std::uint8_t>(x1 - 1)};
  window.area.bottomRight = CellPos{static_cast<std::uint8_t>(y2 - 1), static_cast<std::uint8_t>(x2 - 1)};
  window.attribute = attribute;

  // The cursor is pulled to the nearest cell of the window, because WindowPutChar moves it from
  // where it stands and expects it inside.
  CellPos at = VideoGetCursor();
  if (at.row < window.area.topLeft.row) at.row = window.area.topLeft.row;
  if (at.column < window.area.topLeft.column) at.column = window.area.topLeft.column;
  if (at.row > window.area.bottomRight.row) at.row = window.area.bottomRight.row;
  if (at.column > window.area.bottomRight.column) at.column = window.area.bottomRight.column;
  window.cursor = at;
  VideoSetCursor(at);

  // Read before the hook is set; otherwise the hook would pass calls on to itself.
  window.previous = DosGetOutputVector();
  DosSetOutputVector(WindowOutputHook());
  const DosOutputVector recorded = RecordedOutputVector();
  SetRecordedOutputVector(WindowOutputHook());
  // The child's console is the window: its pseudo-terminal has the window's
  // size.
  const DosConsoleSize consoleBefore = DosGetChildConsoleSize();
  DosSetChildConsoleSize(
      DosConsoleSize{static_cast<std::uint8_t>(x2 - x1 + 1), static_cast<std::uint8_t>(y2 - y1 + 1)});

  const std::int16_t result = RunCommandWith(command, useInterpreter, IgnoreEvent, executor);

  DosSetChildConsoleSize(consoleBefore);
  SetRecordedOutputVector(recorded);
  DosSetOutputVector(window.previous);
  return result;
}

}  // namespace dwv
