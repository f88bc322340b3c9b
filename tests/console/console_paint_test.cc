// The console's output as the terminal gets it: a real pseudo-terminal
// behind the display, replayed by the emulator side, on a clock of the
// test's own.
#include <gtest/gtest.h>

#include <string>

#include "console/console_device.h"
#include "console/console_services.h"
#include "dos/interrupts.h"
#include "codepage/cp437.h"
#include "pc/display.h"
#include "pc/ecma48_replay.h"
#include "pc/pty_pair.h"
#include "pc/terminal.h"
#include "runtime/text_stream.h"

namespace dwv {
namespace {

std::int64_t gNowMs = 0;
std::int64_t Now() { return gNowMs; }
int gCtrlCRaised = 0;
void CountCtrlC() { ++gCtrlCRaised; }

constexpr int kFrameMs = 40;

class ConsoleOnPty : public ::testing::Test {
 protected:
  PtyPair pty{80, 25};
  ReplayTerminal term = MakeReplayTerminal(80, 25);
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    TerminalClose();
    ASSERT_TRUE(TerminalOpenDevice(pty.slaveName.c_str()));
    gNowMs = 5000;
    DisplaySetPacing(DisplayPacing{Now, kFrameMs});
    VideoPowerOn();
    ConsoleStartup();
    DisplayStart();
  }
  void TearDown() override {
    SetCtrlCHandler(nullptr);
    DisplayFinish();
    DisplaySetPacing(DisplayPacing{});
    TerminalClose();
    VideoPowerOn();
  }
  // Replays what reached the terminal; whether it shows the adapter's screen.
  ::testing::AssertionResult TerminalShowsTheScreen(const std::string& bytes) {
    Replay(term, bytes);
    if (!term.errors.empty()) return ::testing::AssertionFailure() << term.errors.front();
    const ScreenImage& s = Adapter().screen;
    for (int r = 0; r < kVideoRows; ++r)
      for (int c = 0; c < kVideoColumns; ++c)
        if (Cp437Glyph(term.At(r, c).code) != Cp437Glyph(s.At(r, c).code) || term.At(r, c).attribute != s.At(r, c).attribute)
          return ::testing::AssertionFailure() << "cell " << r + 1 << "," << c + 1;
    if (term.row != s.cursor.row || term.column != s.cursor.column) return ::testing::AssertionFailure() << "cursor";
    return ::testing::AssertionSuccess();
  }
  static void WriteLine(const std::string& text) { StreamWriteLine(StdOutput(), text); }
};

// A burst of progress lines within one frame is one paint when the frame is
// due, showing the last of them.
TEST_F(ConsoleOnPty, ABurstOfWritesIsPaintedOnceAFrame) {
  SetWindow(1, 4, 80, 25);
  WriteLine("Processing FIRST.ZIP...Finished!");  // nothing painted for a while: at once
  ASSERT_TRUE(TerminalShowsTheScreen(pty.Take()));
  for (int i = 0; i < 500; ++i) WriteLine("Processing F" + std::to_string(1000000 + i) + ".ZIP...Finished!");
  WriteAt(Str255(std::string(80, '\xdf')), 3, 1, 0x07);  // a separator waits for the frame too
  EXPECT_EQ(pty.Take(), "");
  EXPECT_EQ(DisplayMsUntilFrame(), kFrameMs);
  gNowMs += kFrameMs;
  WriteLine("Done!");
  const std::string frame = pty.Take();
  EXPECT_TRUE(TerminalShowsTheScreen(frame));
  // One screen's worth at most: 22 lines of text and the separator.
  EXPECT_LT(frame.size(), 22u * 45 + 3 * 80 + 100);
}

// Lines written a frame apart: the progress window is scrolled by the
// terminal, and each frame carries little more than its new line.
TEST_F(ConsoleOnPty, AProgressWindowScrolledLineByLineIsScrolledByTheTerminal) {
  for (const int top : {17, 4}) {
    SCOPED_TRACE(top);
    SetWindow(1, static_cast<std::uint8_t>(top), 80, 25);
    for (int i = 0; i < 30; ++i) {
      gNowMs += kFrameMs;
      const int before = term.scrollUps;
      const std::string line = "Processing F" + std::to_string(2000000 + i) + ".ZIP...Finished!";
      WriteLine(line);
      const std::string frame = pty.Take();
      ASSERT_TRUE(TerminalShowsTheScreen(frame)) << "line " << i;
      if (i >= 25 - top + 1) {  // the window is full: every line end scrolls it
        EXPECT_EQ(term.scrollUps, before + 1) << "line " << i;
        EXPECT_LT(frame.size(), line.size() + 50) << "line " << i;
      }
    }
  }
}

// Ctrl-Break within a frame: the "^C" does not wait for the frame.
TEST_F(ConsoleOnPty, TheCaretCOfABreakIsPaintedAtOnce) {
  SetCtrlCHandler(CountCtrlC);
  gCtrlCRaised = 0;
  SetWindow(1, 17, 80, 25);
  StreamWrite(StdOutput(), "Processing A.ZIP...");
  ASSERT_TRUE(TerminalShowsTheScreen(pty.Take()));
  StreamWrite(StdOutput(), "Finished!");
  WriteLine("");
  StreamWrite(StdOutput(), "Processing B.ZIP...");
  EXPECT_EQ(pty.Take(), "");
  OnBreakKey();
  StreamWrite(StdOutput(), "");
  EXPECT_EQ(gCtrlCRaised, 1);
  const std::string frame = pty.Take();
  EXPECT_NE(frame.find("^C"), std::string::npos);
  EXPECT_TRUE(TerminalShowsTheScreen(frame));
  EXPECT_EQ(DisplayMsUntilFrame(), -1);
}

}  // namespace
}  // namespace dwv
