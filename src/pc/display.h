#pragma once
// The display: mirrors the emulated adapter onto the controlling terminal.
// The renderer (frame_renderer.h) turns what the terminal shows into the
// adapter's screen; the display operations here own the terminal state,
// pace the frames and write each one in one piece. The screen stays on the
// terminal after the run (main screen, never the alternate one), as a DOS
// screen does.

#include <cstdint>
#include <string>

#include "pc/video_adapter.h"

namespace dwv {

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
// The longest a wait that keeps the terminal current may last before its
// next DisplayPaintIfDue: until a pending change is due, else one frame, so
// that a resized terminal or a return from Ctrl-Z is painted within a frame
// however long the wait lasts.
int DisplayMsUntilPaint();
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
