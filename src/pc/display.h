#pragma once
// The display: mirrors the emulated adapter onto the controlling terminal.
// A pure renderer turns what the terminal shows into the adapter's screen
// with ECMA-48 sequences (only changed cells, colours only when they change,
// short cursor motion); the display operations around it own the terminal
// state and write each frame in one piece. The screen stays on the terminal
// after the run (main screen, never the alternate one), as a DOS screen does.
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

// How the frame-rate paint keeps time: a clock in milliseconds (null: the
// system's monotonic clock) and the shortest time between two paints. A
// setting, so that tests drive the frames with a clock of their own.
struct DisplayPacing {
  std::int64_t (*nowMs)() = nullptr;
  int frameMs = 33;  // about 30 frames a second
};
void DisplaySetPacing(const DisplayPacing& pacing);

// Opens the terminal and puts it in run mode; its contents count as unknown.
void DisplayStart();
// For a signal that ends or stops the process outside the runtime (SIGQUIT,
// a crash, Ctrl-Z): gives the shell its cursor, colours, autowrap and mode
// back; taking it again puts run mode back and repaints all at the next
// paint. Both are async-signal-safe, so neither paints: a stop leaves the
// last frame painted on the terminal, at most a frame old.
void DisplayGiveTerminalBack();
void DisplayTakeTerminalAgain();
// Brings the terminal up to the adapter's screen in one write and sounds the
// beeps not yet sounded (BEL). Without a terminal only the beeps are dropped.
// For the places where the picture must be current at once: before a child
// starts, before any wait, at Ctrl-C and at every ending.
void DisplayPaint();
// The frame-rate paint, after any change of the screen: paints when a frame
// is due (a frame's time has passed since the last paint), otherwise leaves
// the change pending for a later frame. A pending change is painted by the
// next paint that is due, by DisplayPaint, or at the ending.
void DisplayPaintIfDue();
// Milliseconds until a pending change is due to be painted (0: now), or -1
// when nothing is pending: the timeout for a wait that must keep painting.
int DisplayMsUntilFrame();
// The last paint; then leaves the terminal's cursor visible at the adapter's
// cursor, default colours, autowrap on, and its mode restored. Writes the
// screen dump when DWV_SCREEN_DUMP names a file. A second call does nothing.
void DisplayFinish();

// The screen as text: 25 lines of the rows' glyphs, trailing blanks removed,
// each ended by LF. The dump writes the adapter's screen so to `path`; false
// when the file cannot be written. The file is opened under the kernel's
// link protections (handles/guarded_open.h): a link planted in a shared
// folder is not followed and gets no dump.
std::string ScreenDumpText(const ScreenImage& screen);
bool DisplayWriteDump(const std::string& path);
// DWV_SCREEN_DUMP names a link planted in a shared folder, so the ending
// will write no dump: for the run to say so while it can. Makes nothing.
bool DisplayDumpRefused();

}  // namespace dwv
