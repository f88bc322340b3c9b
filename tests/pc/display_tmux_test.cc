// The display's frames on a real terminal emulator: the test paints into the
// terminal of a tmux pane at 80x25 (the pane's own program only sleeps) and
// reads the screen back with capture-pane, so that scroll regions and
// scrolls are checked against what tmux makes of them.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "pc/display.h"
#include "pc/terminal.h"
#include "pc/video_adapter.h"

namespace dwv {
namespace {

std::vector<std::string> DumpRows() {
  std::vector<std::string> rows;
  std::istringstream in(ScreenDumpText(Adapter().screen));
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// Whether the pane shows the adapter's rows (its first 25 lines) and
// cursor; tmux may still be drawing, so it is asked again for a while.
::testing::AssertionResult PaneShowsTheScreen(const e2e::TmuxSession& session, int paneRows) {
  const std::vector<std::string> want = DumpRows();
  const int top = std::max(0, kVideoRows - paneRows);  // the cursor stays on row 25 here
  std::string why;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const e2e::TmuxScreen screen = e2e::CaptureScreen(session);
    why.clear();
    for (int r = 0; r < paneRows && r < kVideoRows; ++r) {
      if (r >= static_cast<int>(screen.rows.size()) || screen.rows[r] != want[r + top]) {
        why = "line " + std::to_string(r + 1) + " shows \"" +
              (r < static_cast<int>(screen.rows.size()) ? screen.rows[r] : std::string()) + "\" not \"" +
              want[r + top] + "\"";
        break;
      }
    }
    const CellPos cursor = Adapter().screen.cursor;
    if (why.empty() && (screen.cursorRow != cursor.row - top + 1 || screen.cursorCol != cursor.column + 1))
      why = "cursor at " + std::to_string(screen.cursorRow) + "," + std::to_string(screen.cursorCol);
    if (why.empty()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionFailure() << why;
}

void PutText(int row, const std::string& text) {
  for (std::size_t c = 0; c < text.size() && c < kVideoColumns; ++c)
    Adapter().screen.At(row, static_cast<int>(c)) = Cell{static_cast<std::uint8_t>(text[c]), 0x07};
}

// Scrolls the window's rows up by `lines` and writes a line at its bottom,
// as the console does with the program's output.
void ScrollAndWrite(int top, int bottom, int lines, const std::string& text) {
  VideoScrollUp(static_cast<std::uint8_t>(lines), 0x07,
                CellRect{{static_cast<std::uint8_t>(top), 0}, {static_cast<std::uint8_t>(bottom), kVideoColumns - 1}});
  PutText(bottom, text);
  VideoSetCursor(CellPos{24, 0});
}

// Frames that scroll the progress windows and the command window, one line
// or several at a time, also two windows in one frame, on a pane of 25
// rows and on a shorter one: the pane shows exactly the adapter's screen.
TEST(DisplayInTmux, ScrolledWindowsShowExactlyTheScreen) {
  for (const int paneRows : {25, 20}) {
    SCOPED_TRACE(paneRows);
    e2e::TmuxSession session = e2e::StartInTmux({"sleep", "600"}, "", {}, 80, paneRows);
    ASSERT_FALSE(session.socket.empty());
    const std::string tty = e2e::PaneTty(session);
    ASSERT_FALSE(tty.empty());
    // What the display sends, recorded to count its scrolls.
    const std::string record = session.scriptDir + "/pane.bytes";
    e2e::TmuxCommand(session, {"pipe-pane", "-O", "-t", session.pane, "cat > " + record});
    TerminalClose();
    ASSERT_TRUE(TerminalOpenDevice(tty.c_str()));
    VideoPowerOn();
    DisplayStart();
    PutText(0, "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).");
    for (int c = 0; c < kVideoColumns; ++c) Adapter().screen.At(2, c) = Cell{223, 0x07};
    for (int c = 0; c < kVideoColumns; ++c) Adapter().screen.At(15, c) = Cell{223, 0x07};
    VideoSetCursor(CellPos{24, 0});
    DisplayPaint();
    ASSERT_TRUE(PaneShowsTheScreen(session, paneRows));

    struct Step {
      int top, bottom, lines;
    };
    const Step steps[] = {{16, 24, 1}, {16, 24, 1}, {16, 24, 2}, {3, 14, 1}, {3, 14, 3}, {3, 24, 1}, {3, 24, 4}};
    int n = 0;
    for (int round = 0; round < 3; ++round) {
      for (const Step& step : steps) {
        ScrollAndWrite(step.top, step.bottom, step.lines, "Processing F" + std::to_string(1000000 + n++) + ".ZIP...");
        if (step.lines == 2) ScrollAndWrite(3, 14, 1, "  inflating: FILE_ID.DIZ " + std::to_string(n));
        DisplayPaint();
        ASSERT_TRUE(PaneShowsTheScreen(session, paneRows)) << "after line " << n;
      }
    }
    DisplayFinish();
    TerminalClose();
    // The scrolls were the terminal's: most frames scrolled a region.
    int scrollUps = 0;
    for (int attempt = 0; attempt < 100 && scrollUps < 15; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string bytes = e2e::ReadFile(record);
      scrollUps = 0;
      for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
        std::size_t end = at + 2;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
        if (end < bytes.size() && bytes[end] == 'S') ++scrollUps;
      }
    }
    EXPECT_GE(scrollUps, 15);
    e2e::StopTmux(session);
  }
  VideoPowerOn();
}

}  // namespace
}  // namespace dwv
