#include "pc/display.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "codepage/cp437.h"
#include "pc/ecma48_replay.h"
#include "pc/pty_pair.h"
#include "pc/terminal.h"
#include "support/child_steps.h"

namespace dwv {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A name in a folder of this test process's own, made with mkdtemp and
// removed with all it holds when the process ends.
std::filesystem::path TempPath(const std::string& name) {
  static const e2e::TempDir folder;
  return std::filesystem::path(folder.path) / name;
}

void PutText(int row, int column, std::string_view text, std::uint8_t attribute) {
  for (char ch : text) Adapter().screen.At(row, column++) = Cell{static_cast<std::uint8_t>(ch), attribute};
}

bool TerminalShowsAdapter(const ReplayTerminal& t, int top) {
  const ScreenImage& s = Adapter().screen;
  for (int r = 0; r < std::min(t.rows, kVideoRows); ++r)
    for (int c = 0; c < std::min(t.columns, kVideoColumns); ++c)
      if (Cp437Glyph(t.At(r, c).code) != Cp437Glyph(s.At(r + top, c).code) ||
          t.At(r, c).attribute != s.At(r + top, c).attribute)
        return false;
  return t.errors.empty();
}

TEST(DisplayDump, RowsAsGlyphLinesWithoutTrailingBlanks) {
  VideoPowerOn();
  PutText(0, 0, "DIRWEAVE  v", 0x1f);
  for (int c = 0; c < kVideoColumns; ++c) Adapter().screen.At(2, c) = Cell{223, 0x07};
  Adapter().screen.At(5, 3) = Cell{1, 0x07};
  Adapter().screen.At(5, 4) = Cell{0, 0x07};    // blanks of all three kinds trail
  Adapter().screen.At(5, 5) = Cell{255, 0x07};
  Adapter().screen.At(24, 79) = Cell{'Z', 0x4e};
  const std::filesystem::path path = TempPath("dwv-dump");
  ASSERT_TRUE(DisplayWriteDump(path.string()));
  const std::string text = ReadFile(path);
  std::filesystem::remove(path);
  std::string separator;
  for (int c = 0; c < kVideoColumns; ++c) separator += "▀";
  const std::string expected = "DIRWEAVE  v\n\n" + separator + "\n\n\n   ☺\n" + std::string(18, '\n') +
                               std::string(79, ' ') + "Z\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(ScreenDumpText(Adapter().screen), expected);
  EXPECT_FALSE(DisplayWriteDump((path / "no-such-folder" / "dump").string()));
  VideoPowerOn();
}

// The display on a real pseudo-terminal, replayed by the emulator side.
class DisplayOnPty : public ::testing::Test {
 protected:
  PtyPair pty{80, 25};
  ReplayTerminal term = MakeReplayTerminal(80, 25);
  std::filesystem::path dump = TempPath("dwv-finish-dump");
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    TerminalClose();
    VideoPowerOn();
    ASSERT_TRUE(TerminalOpenDevice(pty.slaveName.c_str()));
    setenv("DWV_SCREEN_DUMP", dump.c_str(), 1);
  }
  void TearDown() override {
    DisplaySetPacing(DisplayPacing{});
    unsetenv("DWV_SCREEN_DUMP");
    std::filesystem::remove(dump);
    TerminalClose();
    VideoPowerOn();
  }
  termios Mode() {
    termios mode{};
    tcgetattr(pty.slave, &mode);
    return mode;
  }
};

TEST_F(DisplayOnPty, PaintsMirrorTheAdapterAndTheEndingHandsTheTerminalBack) {
  const tcflag_t before = Mode().c_lflag;
  ASSERT_NE(before & ECHO, 0u);
  DisplayStart();
  EXPECT_EQ(Mode().c_lflag & (ECHO | ICANON), 0u);
  VideoSetCursorShape(0x26, 7);  // the program hides the cursor
  PutText(0, 0, "DIRWEAVE v.1.2", 0x1f);
  PutText(24, 0, "last line", 0x07);
  VideoSetCursor({24, 9});
  VideoBeep();
  VideoBeep();
  DisplayPaint();
  Replay(term, pty.Take());
  EXPECT_TRUE(TerminalShowsAdapter(term, 0));
  EXPECT_EQ(term.bells, 2);
  EXPECT_EQ(Adapter().beepCount, 0u);
  EXPECT_FALSE(term.cursorVisible);

  DisplayPaint();  // nothing changed, nothing pending
  EXPECT_EQ(pty.Take(), "");

  // The window shrinks to 24 rows: row 25 with the cursor stays in view.
  pty.Resize(80, 24);
  ReplayTerminal small = MakeReplayTerminal(80, 24);
  PutText(24, 10, "and more", 0x4e);
  DisplayPaint();
  Replay(small, pty.Take());
  EXPECT_TRUE(TerminalShowsAdapter(small, 1));
  EXPECT_EQ(small.row, 23);

  DisplayFinish();
  Replay(small, pty.Take());
  EXPECT_TRUE(small.cursorVisible);
  EXPECT_EQ(small.row, 23);
  EXPECT_EQ(small.column, 9);
  EXPECT_TRUE(small.autowrap);
  EXPECT_EQ(small.foreground, -1);
  EXPECT_EQ(small.background, -1);
  EXPECT_EQ(Mode().c_lflag, before);
  const std::string text = ReadFile(dump);
  EXPECT_EQ(text.substr(0, 15), "DIRWEAVE v.1.2\n");
  EXPECT_NE(text.find("\nlast line and more\n"), std::string::npos);

  std::filesystem::remove(dump);
  DisplayFinish();  // the second ending does nothing
  EXPECT_EQ(pty.Take(), "");
  EXPECT_FALSE(std::filesystem::exists(dump));
}

// On 24 rows a viewport move can leave every terminal line as it was while
// the adapter's rows differ from the last paint; the next paint must still
// start from what the terminal shows.
TEST_F(DisplayOnPty, APaintThatSendsNothingStillCountsAsShown) {
  pty.Resize(80, 24);
  ReplayTerminal small = MakeReplayTerminal(80, 24);
  DisplayStart();
  for (int row = 0; row < kVideoRows; ++row) PutText(row, 0, "row " + std::to_string(row), 0x07);
  const ScreenImage original = Adapter().screen;
  VideoSetCursor({24, 0});  // the viewport shows rows 2-25
  DisplayPaint();
  VideoSetCursor({1, 5});  // still in view: it stays
  DisplayPaint();
  Replay(small, pty.Take());
  ASSERT_TRUE(TerminalShowsAdapter(small, 1));
  // The screen scrolls up one row as the cursor goes to the top: the
  // viewport follows and each terminal line keeps its text.
  VideoScrollUp(1, 0x07, CellRect{{0, 0}, {kVideoRows - 1, kVideoColumns - 1}});
  VideoSetCursor({0, 5});
  DisplayPaint();
  Replay(small, pty.Take());
  ASSERT_TRUE(TerminalShowsAdapter(small, 0));
  Adapter().screen = original;
  Adapter().screen.cursor = {0, 5};
  DisplayPaint();
  Replay(small, pty.Take());
  EXPECT_TRUE(TerminalShowsAdapter(small, 0));
  DisplayFinish();
}

TEST_F(DisplayOnPty, AHungUpTerminalDoesNotStopThePaintsOrTheEnding) {
  DisplayStart();
  PutText(3, 3, "x", 0x07);
  pty.HangUp();
  VideoBeep();
  DisplayPaint();
  EXPECT_EQ(Adapter().beepCount, 0u);
  DisplayFinish();
  EXPECT_NE(ReadFile(dump).find("\n\n\n   x\n"), std::string::npos);
}

std::int64_t gFakeNowMs = 0;
std::int64_t FakeNow() { return gFakeNowMs; }

// The frame-rate paint on a clock of the test's own: changes within a frame
// wait for it, the last change is never lost, and DisplayPaint and the
// ending paint at once.
TEST_F(DisplayOnPty, ChangesArePaintedOnceAFrame) {
  gFakeNowMs = 1000;
  DisplaySetPacing(DisplayPacing{FakeNow, 40});
  DisplayStart();
  EXPECT_EQ(DisplayMsUntilFrame(), -1);  // nothing pending
  PutText(0, 0, "first", 0x07);
  DisplayPaintIfDue();  // the first paint is due at once
  Replay(term, pty.Take());
  EXPECT_TRUE(TerminalShowsAdapter(term, 0));
  EXPECT_EQ(DisplayMsUntilFrame(), -1);

  // Within the frame: nothing reaches the terminal, however many changes.
  for (int i = 0; i < 50; ++i) {
    PutText(1, 0, "change " + std::to_string(i), 0x07);
    DisplayPaintIfDue();
  }
  gFakeNowMs += 25;
  PutText(2, 0, "more", 0x1e);
  DisplayPaintIfDue();
  EXPECT_EQ(pty.Take(), "");
  EXPECT_EQ(DisplayMsUntilFrame(), 15);
  gFakeNowMs += 15;
  EXPECT_EQ(DisplayMsUntilFrame(), 0);
  // The frame is due: a paint without a further change sends the pending one.
  DisplayPaintIfDue();
  const std::string frame = pty.Take();
  Replay(term, frame);
  EXPECT_TRUE(TerminalShowsAdapter(term, 0));
  EXPECT_NE(frame.find("change 49"), std::string::npos);
  EXPECT_EQ(frame.find("change 48"), std::string::npos);
  EXPECT_EQ(DisplayMsUntilFrame(), -1);

  // DisplayPaint does not wait for the frame, nor does the ending.
  gFakeNowMs += 1;
  PutText(3, 0, "now", 0x07);
  DisplayPaint();
  Replay(term, pty.Take());
  EXPECT_TRUE(TerminalShowsAdapter(term, 0));
  gFakeNowMs += 1;
  PutText(4, 0, "last", 0x07);
  VideoBeep();
  DisplayPaintIfDue();
  EXPECT_EQ(pty.Take(), "");
  DisplayFinish();
  Replay(term, pty.Take());
  EXPECT_TRUE(TerminalShowsAdapter(term, 0));
  EXPECT_EQ(term.bells, 1);
}

// A process with no controlling terminal (as under cron): the display works
// in memory and the dump still holds the final screen.
TEST(DisplayWithoutTerminal, BeepsAreDroppedAndTheDumpIsWritten) {
  TerminalClose();
  const std::filesystem::path dump = TempPath("dwv-detached-dump");
  const std::string failed = testsupport::StepsInChild([&]() -> std::string {
    if (setsid() < 0) return "a session of its own";
    setenv("DWV_SCREEN_DUMP", dump.c_str(), 1);
    VideoPowerOn();
    DisplayStart();
    if (TerminalPresent()) return "no terminal";
    PutText(1, 2, "in memory", 0x70);
    VideoBeep();
    DisplayPaintIfDue();
    if (Adapter().beepCount != 0) return "the beep dropped at a paint when due";
    if (DisplayMsUntilFrame() != -1) return "no frame to wait for";  // nothing waits for a terminal
    VideoBeep();
    DisplayPaint();
    if (Adapter().beepCount != 0) return "the beep dropped at a paint";
    DisplayFinish();
    return "";
  });
  ASSERT_EQ(failed, "");
  const std::string text = ReadFile(dump);
  std::filesystem::remove(dump);
  EXPECT_EQ(text, "\n  in memory\n" + std::string(23, '\n'));
}

}  // namespace
}  // namespace dwv
