#include "pc/display.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "codepage/cp437.h"
#include "handles/guarded_open.h"
#include "pc/frame_renderer.h"
#include "pc/terminal.h"

namespace dwv {

namespace {

// More beeps than this pending at one paint sound as this many.
constexpr unsigned kMostBeepsAtOnce = 8;

struct DisplayState {
  bool finished = false;
  bool haveShown = false;
  ScreenImage shown;
  TermTracker tracker;
  bool pending = false;  // the screen may have changed since the last paint
  bool painted = false;  // a paint has been made, at lastPaintMs
  std::int64_t lastPaintMs = 0;
};
DisplayState gDisplay;
DisplayPacing gPacing;

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t NowMs() { return gPacing.nowMs != nullptr ? gPacing.nowMs() : SteadyMs(); }

// Milliseconds until a frame may be painted again; 0 when one may be now.
std::int64_t MsUntilDue(std::int64_t now) {
  if (!gDisplay.painted) return 0;
  return std::max<std::int64_t>(0, gDisplay.lastPaintMs + gPacing.frameMs - now);
}

// Set when the program comes back from Ctrl-Z: the shell may have drawn over
// the screen meanwhile, so the next paint repaints everything.
volatile std::sig_atomic_t gResumed = 0;

DisplayGeometry CurrentGeometry() {
  DisplayGeometry geometry;
  int columns = 0, rows = 0;
  if (TerminalSize(columns, rows)) geometry = DisplayGeometry{columns, rows};
  return geometry;
}

}  // namespace

// Run when a signal ends the process without the runtime (SIGQUIT, a
// crash): the shell gets its cursor, colours, autowrap and mode back as on
// every other ending. Async-signal-safe: plain writes and tcsetattr.
void DisplayGiveTerminalBack() {
  TerminalWrite(kTerminalGiveBack);
  TerminalRestore();
}

void DisplayTakeTerminalAgain() {
  TerminalEnterRunMode();
  gResumed = 1;
}

void DisplaySetPacing(const DisplayPacing& pacing) { gPacing = pacing; }

void DisplayStart() {
  gDisplay = DisplayState{};
  if (TerminalOpen()) TerminalEnterRunMode();
}

void DisplayPaint() {
  gDisplay.pending = false;
  gDisplay.painted = true;
  gDisplay.lastPaintMs = NowMs();
  if (gResumed != 0) {
    gResumed = 0;
    gDisplay.haveShown = false;
    gDisplay.tracker = TermTracker{};
  }
  VideoAdapter& adapter = Adapter();
  const unsigned beeps = std::min(adapter.beepCount, kMostBeepsAtOnce);
  adapter.beepCount = 0;
  if (!TerminalPresent()) return;
  std::string bytes = RenderFrame(gDisplay.haveShown ? &gDisplay.shown : nullptr, adapter.screen,
                                  CurrentGeometry(), gDisplay.tracker);
  bytes.append(beeps, '\a');
  // An empty frame means the terminal already shows this screen (a viewport
  // move can keep every line while the rows behind them differ).
  if (bytes.empty() || TerminalWrite(bytes)) {
    gDisplay.shown = adapter.screen;
    gDisplay.haveShown = true;
  } else {
    // Part of the frame may have arrived: the terminal's state is unknown.
    gDisplay.haveShown = false;
    gDisplay.tracker = TermTracker{};
  }
}

void DisplayPaintIfDue() {
  // Without a terminal a paint only drops the beeps: nothing to pace.
  if (!TerminalPresent() || MsUntilDue(NowMs()) == 0) {
    DisplayPaint();
  } else {
    gDisplay.pending = true;
  }
}

int DisplayMsUntilFrame() {
  if (!gDisplay.pending) return -1;
  return static_cast<int>(std::min<std::int64_t>(MsUntilDue(NowMs()), INT_MAX));
}

int DisplayMsUntilPaint() {
  const int pending = DisplayMsUntilFrame();
  return pending >= 0 ? pending : gPacing.frameMs;
}

void DisplayFinish() {
  if (gDisplay.finished) return;
  gDisplay.finished = true;
  DisplayPaint();
  if (TerminalPresent()) {
    // The shell gets its cursor back whatever the adapter said of it.
    TerminalWrite(RenderHandBack(Adapter().screen.cursor, gDisplay.tracker));
  }
  TerminalRestore();
  const char* dumpPath = std::getenv("DWV_SCREEN_DUMP");
  if (dumpPath != nullptr && *dumpPath != '\0') DisplayWriteDump(dumpPath);
}

std::string ScreenDumpText(const ScreenImage& screen) {
  std::string text;
  for (int row = 0; row < kVideoRows; ++row) {
    std::string line;
    std::size_t kept = 0;  // length up to the last glyph that is not blank
    for (int column = 0; column < kVideoColumns; ++column) {
      const std::string_view glyph = Cp437Glyph(screen.At(row, column).code);
      line += glyph;
      if (glyph != " ") kept = line.size();
    }
    line.resize(kept);
    text += line;
    text += '\n';
  }
  return text;
}

bool DisplayDumpRefused() {
  const char* dumpPath = std::getenv("DWV_SCREEN_DUMP");
  if (dumpPath == nullptr || *dumpPath == '\0') return false;
  // Looked at without making or changing anything: the ending opens it again.
  const GuardedFile dump = OpenGuarded(dumpPath, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  return dump.fault == GuardFault::kPlantedLink || dump.fault == GuardFault::kSharedHardLink;
}

bool DisplayWriteDump(const std::string& path) {
  GuardedFile dump = OpenGuarded(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
  if (!dump.fd) return false;
  std::FILE* file = ::fdopen(dump.fd.Get(), "wb");
  if (file == nullptr) return false;
  dump.fd.Release();
  const std::string text = ScreenDumpText(Adapter().screen);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace dwv
