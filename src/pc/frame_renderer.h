#pragma once
// The renderer of the display: a pure function of the screen the terminal
// shows and the next one, giving the ECMA-48 bytes that turn the one into
// the other (only changed cells, colours only when they change, short
// cursor motion), and what it knows of the terminal between frames. It does
// no I/O: the display (display.h) paces the frames and writes them. Every
// escape sequence the program sends to the terminal is made here.
//
// Geometry. The 80x25 screen is drawn from the terminal's top-left corner.
// - Columns: as many as the terminal has, at most 80; adapter columns beyond
//   a narrower terminal's right edge are not drawn, and a cursor out there
//   sits on the last column. A wider terminal's columns past 80 are left
//   untouched.
// - Rows: a terminal of 25 rows or more shows rows 1-25 on its first 25 rows
//   and leaves the rest untouched. A shorter one shows a viewport of as many
//   adapter rows as it has, which follows the cursor: it stays put while the
//   cursor's row is inside it and otherwise moves just far enough to bring
//   that row onto its top or bottom line (so on 80x24 the newest output on
//   row 25 shows on the last line).
// - A size change (read at every paint) repaints all, after clearing the
//   whole terminal; so does the first paint. A viewport move rewrites the
//   terminal lines that now show other cells.
//
// Scrolling. Where lines of the last frame show up again higher up in the
// next one (a window that scrolled, a viewport that moved), the renderer has
// the terminal move them itself: a scroll region (DECSTBM) over those lines
// and a scroll up (SU), after which only the lines that came in are drawn.
// Only when the drawn columns are all the terminal's columns, since a scroll
// moves whole lines; a wider terminal's columns past 80 are never moved.

#include <cstdint>
#include <string>

#include "pc/video_adapter.h"

namespace dwv {

// The terminal's size in character cells.
struct DisplayGeometry {
  int columns = kVideoColumns;
  int rows = kVideoRows;
  bool operator==(const DisplayGeometry&) const = default;
};

// What the renderer knows of the terminal between frames. A default tracker
// knows nothing: the next frame states every mode it relies on.
struct TermTracker {
  bool cursorKnown = false;
  int cursorRow = 0;  // terminal coordinates, 0-based
  int cursorColumn = 0;
  bool attributeKnown = false;
  std::uint8_t attribute = 0x07;  // the adapter attribute the colours in force stand for
  bool visibilityKnown = false;
  bool cursorShown = false;
  bool geometryKnown = false;
  DisplayGeometry geometry;  // the size the last frame was made for
  int viewTop = 0;           // the adapter row on the terminal's top line
};

// Returns the bytes that turn the terminal from showing `shown` (null: its
// contents are unknown, so it is cleared and painted whole) into showing
// `next`, and updates `tracker` to what the terminal is then in. Does no I/O.
// Empty when nothing visible changed.
std::string RenderFrame(const ScreenImage* shown, const ScreenImage& next,
                        const DisplayGeometry& geometry, TermTracker& tracker);

// The SGR sequence that sets the colours of `attribute` from any state:
// attribute 07h is the terminal's own default colours (SGR 0), every other one
// explicit colours (DOS colour numbers with bits 0 and 2 swapped, bright
// foregrounds as 90-97, bit 7 as blink).
std::string AttributeSgr(std::uint8_t attribute);

// The bytes that end the run's use of the terminal after the last frame
// made for `tracker`: the cursor at `cursor` (an adapter position), shown,
// the default colours and autowrap on.
std::string RenderHandBack(const CellPos& cursor, const TermTracker& tracker);

// The bytes that give the terminal back from any state, a frame cut short
// included: cursor shown, default colours, autowrap on, and a scroll region
// that may be set removed with the cursor kept where it is (DECSC, DECRC).
// A constant, so that a signal handler can write it.
inline constexpr char kTerminalGiveBack[] = "\x1b[?25h\x1b[0m\x1b[?7h\x1b" "7\x1b[r\x1b" "8";

}  // namespace dwv
