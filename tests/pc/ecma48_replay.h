#pragma once
// A small terminal that replays ECMA-48 output: a grid of cells with their
// colours, a cursor, autowrap and cursor visibility. It understands what a
// DEC-compatible terminal does with the sequences the display may send and
// records anything else as an error, so tests can check rendered bytes by
// their effect instead of their spelling.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace dwv {

// A cell as a terminal holds it: the CP437 code its glyph decodes to and the
// colours it was written in, as a DOS attribute; the flags tell colours that
// were the terminal's defaults (taken as light grey and black).
struct ReplayCell {
  std::uint8_t code = ' ';
  std::uint8_t attribute = 0x07;
  bool defaultForeground = true;
  bool defaultBackground = true;
  bool operator==(const ReplayCell&) const = default;
};

struct ReplayTerminal {
  int columns = 80;
  int rows = 25;
  std::vector<ReplayCell> cells;
  int row = 0;
  int column = 0;
  bool autowrap = true;
  // With autowrap on, a character written in the last column moves the cursor
  // to the next line at once (scrolling at the bottom), as terminals without
  // deferred wrapping do; the stricter of the two behaviours.
  bool cursorVisible = true;
  // Graphic rendition in force: -1 is the default colour; colours are DOS numbers.
  int foreground = -1;
  int background = -1;
  bool blink = false;
  // What the stream did, for tests that care about cost.
  int bells = 0;
  int cursorPositions = 0;  // CUP
  int graphicRenditions = 0;  // SGR
  int erasures = 0;  // ED
  int scrolls = 0;        // line feeds (or wraps) at the bottom margin that scrolled
  int scrollUps = 0;      // SU sequences
  // The scroll region (DECSTBM), terminal lines, inclusive; LF at its bottom
  // and SU scroll only these lines.
  int regionTop = 0;
  int regionBottom = 24;
  int printedWithCursorShown = 0;  // characters written while the cursor was visible
  std::vector<std::string> errors;
  // Parser state across calls.
  std::string pending;

  ReplayCell& At(int r, int c) { return cells[static_cast<std::size_t>(r * columns + c)]; }
  const ReplayCell& At(int r, int c) const { return cells[static_cast<std::size_t>(r * columns + c)]; }
};

ReplayTerminal MakeReplayTerminal(int columns, int rows);
// Feeds bytes; a sequence split across calls is completed by the next one.
void Replay(ReplayTerminal& term, std::string_view bytes);
// The CP437 code whose glyph is `utf8`, or -1 (the blank decodes to 32).
int Cp437FromGlyph(std::string_view utf8);

}  // namespace dwv
