/*
 * Renders a text stream's buffered characters in the console window. ConsoleAttach leaves a stream
 * closed with ConsoleOpen as its open operation, and ConsoleOpen makes ConsoleWrite both transfer
 * and flush operation of an output stream. ConsoleWrite sends the buffer through RenderDirect or,
 * where cells cannot be stored directly, through EmitChar, then serves a pending break. Both paths
 * need the window, attribute and cell pointer in Console(), so ConsoleStartup has to run first.
 */
#include "console/console_device.h"

#include <algorithm>

#include "console/console_services.h"
#include "pc/display.h"
#include "dos/interrupts.h"
#include "pc/terminal.h"
#include "pc/video_adapter.h"

namespace dwv {

namespace {

bool IsControl(char c) { return c == '\r' || c == '\n' || c == '\b' || c == '\a'; }

std::uint16_t DoNothing(TextStream&) { return 0; }

// Characters at the cursor in the current window, by the path the console
// takes for them.
void Render(const char* chars, std::uint16_t count) {
  const ConsoleState& con = Console();
  if (con.directVideo && con.textMode) {
    RenderDirect(chars, count);
  } else {
    for (std::uint16_t i = 0; i < count; ++i) EmitChar(chars[i]);
  }
}

}  // namespace

void ConsoleAttach(TextStream& stream) {
  stream.mode = StreamMode::kClosed;
  stream.bufferSize = kStreamBufferSize;
  stream.bufferPos = 0;
  stream.openOp = ConsoleOpen;
}

std::uint16_t ConsoleOpen(TextStream& stream) {
  if (stream.openForReading) {
    // The program never reads its standard input; the reader delivers nothing.
    stream.transferOp = DoNothing;
    stream.flushOp = DoNothing;
  } else {
    stream.mode = StreamMode::kOutput;
    stream.transferOp = ConsoleWrite;
    stream.flushOp = ConsoleWrite;
  }
  stream.closeOp = ConsoleClose;
  return 0;
}

std::uint16_t ConsoleWrite(TextStream& stream) {
  const std::uint16_t n = stream.bufferPos;
  if (n > 0) {
    stream.bufferPos = 0;
    Render(stream.buffer.data(), n);
    // A listing writes thousands of times a second: the terminal gets the
    // screen at the frame rate, not once a write.
    DisplayPaintIfDue();
  }
  // Reached with an empty buffer too, so a flush with nothing to write still serves a break.
  ServiceBreak();
  return 0;
}

std::uint16_t ConsoleClose(TextStream&) { return 0; }

// The cursor itself stays until the caller places it. With windowMax.row 24, row 23 becomes 24,
// while 24 scrolls the window and stays 24.
void LineFeed(std::uint8_t& row) {
  const ConsoleState& con = Console();
  if (row + 1 <= con.windowMax.row) {
    ++row;
  } else {
    ScrollWindowUp(1, con.textAttribute, con.windowMin, con.windowMax);
    row = con.windowMax.row;
  }
}

void PutCell(char c) {
  const ConsoleState& con = Console();
  if (con.directVideo && con.textMode) {
    const CellPos at = con.shadowBuffer ? VideoGetCursor() : Adapter().screen.cursor;
    con.videoCells[at.row * con.screenColumns + at.column] =
        Cell{static_cast<std::uint8_t>(c), con.textAttribute};
  } else {
    VideoWriteCharAttr(static_cast<std::uint8_t>(c), con.textAttribute);
  }
}

void EmitChar(char c) {
  const ConsoleState& con = Console();
  CellPos at = ReadCursor();
  switch (c) {
    case '\r':
      at.column = con.windowMin.column;
      break;
    case '\n':
      LineFeed(at.row);
      break;
    case '\b':
      // At the window's left edge a backspace does not climb to the row above.
      if (at.column == con.windowMin.column) return;
      --at.column;
      break;
    case '\a':
      VideoBeep();
      return;
    default:
      PutCell(c);
      // The wrap comes as soon as the last column is filled: with windowMax.column 79, a character
      // put at 79 sends the cursor to the next row at once.
      if (++at.column > con.windowMax.column) {
        at.column = con.windowMin.column;
        LineFeed(at.row);
      }
  }
  PlaceCursor(at.row, at.column);
}

void RenderDirect(const char* chars, std::uint16_t count) {
  const ConsoleState& con = Console();
  CellPos at = ReadCursor();
  CellPos runStart = at;
  std::uint16_t runFirst = 0;
  // Stores the characters from runFirst up to, not including, `end`. An empty run, as between CR
  // and LF, stores nothing.
  auto writeRun = [&](std::uint16_t end) {
    Cell* cell = con.videoCells + runStart.row * con.screenColumns + runStart.column;
    for (std::uint16_t i = runFirst; i < end; ++i) *cell++ = Cell{static_cast<std::uint8_t>(chars[i]), con.textAttribute};
  };
  for (std::uint16_t i = 0; i < count; ++i) {
    const char c = chars[i];
    if (!IsControl(c)) {
      if (++at.column > con.windowMax.column) {
        // The run is stored before LineFeed, since a scroll has to move these cells too. With
        // columns 0 to 79 and the cursor at 78, "abc" stores "ab" here at i = 1, and "c" begins
        // the next run at column 0.
        writeRun(static_cast<std::uint16_t>(i + 1));
        LineFeed(at.row);
        at.column = con.windowMin.column;
        runFirst = static_cast<std::uint16_t>(i + 1);
        runStart = at;
      }
      continue;
    }
    writeRun(i);
    switch (c) {
      case '\r': at.column = con.windowMin.column; break;
      case '\n': LineFeed(at.row); break;
      case '\b': if (at.column != con.windowMin.column) --at.column; break;
      default: EmitChar(c); break;  // BEL: only beeps
    }
    runFirst = static_cast<std::uint16_t>(i + 1);
    runStart = at;
  }
  writeRun(count);
  PlaceCursor(at.row, at.column);
}

void ShowLastLine(std::string_view line) {
  const ConsoleState& con = Console();
  // On a line of its own, as the run's other last lines are.
  if (ReadCursor().column != con.windowMin.column) Render("\r\n", 2);
  while (!line.empty()) {
    // Render counts in 16 bits, so a long line goes in pieces, each starting at the cursor the
    // piece before left.
    const auto part = static_cast<std::uint16_t>(std::min<std::size_t>(line.size(), kStreamBufferSize));
    Render(line.data(), part);
    line.remove_prefix(part);
  }
  Render("\r\n", 2);
}

void ServiceBreak() {
  ConsoleState& con = Console();
  if (!con.breakPending) return;
  // Cleared first, so that a write made while the run ends does not serve the same break again.
  con.breakPending = false;
  TerminalFlushInput();
  for (char c : {'^', 'C', '\r', '\n'}) EmitChar(c);
  // The run ends now: the "^C" reaches the terminal before anything else.
  DisplayPaint();
  RaiseCtrlC();
}

}  // namespace dwv
