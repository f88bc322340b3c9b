/*
 * Runs the test child through RunInWindow and checks the emulated screen afterwards: the text
 * inside the window, the cells around it and the cursor. The fixture fills the screen with dots
 * and keeps a copy, so any cell written by mistake shows up. The last two tests call RunCommand
 * directly, without a window, to see where output goes then and that it arrives while the child is
 * still running.
 */
#include "exec/run_in_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos_output.h"
#include "dos/dos_test_folder.h"
#include "dos/interrupts.h"
#include "exec/exec_test_support.h"
#include "exec/run_command.h"
#include "exec/window_output.h"
#include "pc/video_adapter.h"
#include "support/affinity_guard.h"

namespace dwv {
namespace {

using dostest::TempDir;
using exectest::ChildDosPath;
using exectest::EnvGuard;
using exectest::LogValue;

// A dot tells an untouched cell from a blank that scrolling or the child has written.
constexpr Cell kBackground{'.', 0x70};

struct WindowRunFixture : ::testing::Test {
  testsupport::AffinityGuard processors;  // the commands pin this process
  TempDir folder;
  ChildDosPath child;
  std::string log = folder / "child.log";
  EnvGuard logGuard{"DWV_EXEC_CHILD_LOG", log};
  EnvGuard comspecGuard{"COMSPEC", child.path};
  EnvGuard timeout{"DWV_COMMAND_TIMEOUT", "20"};
  ScreenImage before;
  void SetUp() override {
    VideoPowerOn();
    for (Cell& c : Adapter().screen.cells) c = kBackground;
    before = Adapter().screen;
  }
  // Rows and columns count from 0 here, while RunInWindow takes its corners from 1. Trailing
  // blanks are dropped, so a blank row reads as "" and an untouched one as dots.
  static std::string Row(int row, int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(Adapter().screen.At(row, c).code));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Whether every cell outside columns x1-x2, rows y1-y2 (1-based) is as before.
  bool OutsideUnchanged(int x1, int y1, int x2, int y2) const {
    for (int r = 0; r < kVideoRows; ++r)
      for (int c = 0; c < kVideoColumns; ++c) {
        const bool inside = r >= y1 - 1 && r <= y2 - 1 && c >= x1 - 1 && c <= x2 - 1;
        if (!inside && !(Adapter().screen.At(r, c) == before.At(r, c))) return false;
      }
    return true;
  }
};

TEST_F(WindowRunFixture, ChildOutputThroughThePseudoTerminalStaysInTheWindow) {
  VideoSetCursor(CellPos{0, 0});
  const DosOutputVector vectorBefore = DosGetOutputVector();
  const DosOutputVector recordedBefore = RecordedOutputVector();
  EXPECT_EQ(RunInWindow("print", true, 11, 5, 50, 12, 0x1E), 0);  // its exit code 3 is not read

  // The window is not cleared: rows written before any scroll keep the dots
  // after their text; lines scrolled in are blank.
  const std::vector<std::string> expected = {"a       b       c" + std::string(23, '.'),
                                             "aZ " + std::string(37, '.'),
                                             "cost $5" + std::string(33, '.'),
                                             std::string(40, 'L'),
                                             std::string(40, 'L'),
                                             std::string(20, 'L'),
                                             "on stderr",
                                             "last"};
  // The window is 40 columns wide: the first row is 17 characters of text and 23 dots. The hundred
  // L characters wrap into rows of 40, 40 and 20.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Row(4 + i, 10, 49), expected[i]) << "row " << 5 + i;
  EXPECT_EQ(Adapter().screen.At(4, 10), (Cell{'a', 0x1E}));
  EXPECT_EQ(Adapter().screen.At(11, 49), (Cell{' ', 0x1E}));  // the window's own blank
  // "last" fills columns 10 to 13 of the bottom row, so the cursor rests on column 14.
  EXPECT_EQ(VideoGetCursor(), (CellPos{11, 14}));
  EXPECT_TRUE(OutsideUnchanged(11, 5, 50, 12));
  EXPECT_EQ(LogValue(log, "cols"), "40");
  EXPECT_EQ(LogValue(log, "rows"), "8");
  // The run must leave both vectors as it found them, or later output of the program would still
  // go to the window.
  EXPECT_TRUE(DosGetOutputVector() == vectorBefore);
  EXPECT_TRUE(RecordedOutputVector() == recordedBefore);
}

TEST_F(WindowRunFixture, MuchOutputScrollsThroughTheCommandWindow) {
  VideoSetCursor(CellPos{24, 0});
  EXPECT_EQ(RunInWindow("flood 5000", true, 1, 4, 80, 15, 7), 0);
  for (int row = 3; row < 14; ++row) EXPECT_EQ(Row(row, 0, 79), "line " + std::to_string(4990 + row - 3));
  EXPECT_EQ(Row(14, 0, 79), "");
  EXPECT_EQ(VideoGetCursor(), (CellPos{14, 0}));
  EXPECT_TRUE(OutsideUnchanged(1, 4, 80, 15));
}

TEST_F(WindowRunFixture, BadWindowIs99AndNothingHappens) {
  struct Corners {
    std::uint8_t x1, y1, x2, y2;
  };
  VideoSetCursor(CellPos{20, 3});
  // Each set of corners breaks one rule: column 0, row 0, left column 50 beyond right column 49,
  // top row 15 below bottom row 14.
  for (const Corners& c :
       {Corners{0, 4, 80, 15}, Corners{1, 0, 80, 15}, Corners{50, 4, 49, 15}, Corners{1, 15, 80, 14}}) {
    EXPECT_EQ(RunInWindow("exit 0", true, c.x1, c.y1, c.x2, c.y2, 7), 99);
  }
  EXPECT_TRUE(Adapter().screen.cells == before.cells);
  EXPECT_EQ(VideoGetCursor(), (CellPos{20, 3}));
  EXPECT_FALSE(dostest::Exists(log));
}

TEST_F(WindowRunFixture, CallersCursorIsMovedIntoTheWindow) {
  // Row and column are each moved to the nearest edge on their own: {20, 0} becomes {11, 10},
  // while {2, 30} changes only its row and {6, 20} lies inside and stays.
  struct Case {
    CellPos caller;
    CellPos placed;
  };
  // The window: columns 11-50, rows 5-12 (0-based 10-49, 4-11).
  for (const Case& c : {Case{{20, 0}, {11, 10}}, Case{{0, 79}, {4, 49}}, Case{{6, 20}, {6, 20}}, Case{{2, 30}, {4, 30}},
                        Case{{8, 60}, {8, 49}}}) {
    VideoSetCursor(c.caller);
    EXPECT_EQ(RunInWindow("exit 0", true, 11, 5, 50, 12, 7), 0);
    EXPECT_EQ(VideoGetCursor(), c.placed);
    EXPECT_EQ(TheOutputWindow().cursor, c.placed);
  }
  // "exit 0" prints nothing, so placing the cursor is the only visible effect and no cell may
  // differ.
  EXPECT_TRUE(Adapter().screen.cells == before.cells);
}

TEST_F(WindowRunFixture, RedirectedOutputGoesWhereTheChildSentIt) {
  VideoSetCursor(CellPos{0, 0});
  const std::string file = folder / "OUT.TXT";
  EXPECT_EQ(RunInWindow(Str255("tofile " + file), true, 1, 4, 80, 15, 7), 0);
  EXPECT_EQ(dostest::ReadBytes(file), "in the file");
  // Only the text meant for the screen shows up, 13 characters with 67 dots left after it; the
  // line for the file leaves no trace here.
  EXPECT_EQ(Row(3, 0, 79), "on the screen" + std::string(67, '.'));
  EXPECT_EQ(Row(4, 0, 79), std::string(80, '.'));
  EXPECT_EQ(VideoGetCursor(), (CellPos{4, 0}));
  EXPECT_TRUE(OutsideUnchanged(1, 4, 80, 15));
}

TEST_F(WindowRunFixture, WithoutAHookChildOutputIsPrintedAsTheConsoleDoes) {
  VideoSetCursor(CellPos{2, 0});
  // With no window the cursor is not moved first: the text starts at row 2, where the caller left
  // it.
  EXPECT_EQ(RunCommand(Str255("tofile " + (folder / "OUT.TXT")), true, [](std::uint8_t, std::uint16_t) {}), 0);
  EXPECT_EQ(Row(2, 0, 79), "on the screen" + std::string(67, '.'));
  EXPECT_EQ(VideoGetCursor(), (CellPos{3, 0}));
}

// An output vector of the test's own that collects the child's bytes and,
// once "first" has come, lets the child go on to its second line: the
// second line exists only if the first arrived while the child ran.
std::string gCollected;
std::string gGoFile;
// Searches all that was collected so far, so "first" is found even when it comes in pieces.
// Setting ax to count reports every byte as written.
bool Collect(std::uint16_t, const char* data, std::uint16_t count, std::uint16_t& ax) {
  gCollected.append(data, count);
  if (gCollected.find("first") != std::string::npos) dostest::WriteBytes(gGoFile, "");
  ax = count;
  return true;
}

TEST_F(WindowRunFixture, OutputArrivesWhileTheChildRuns) {
  gCollected.clear();
  gGoFile = folder / "go";
  EnvGuard go("DWV_EXEC_CHILD_GO", gGoFile);
  // Starts from the program's own services and replaces only the write entry, so the others keep
  // working during the run.
  DosOutputVector collect = DosOwnOutputServices();
  collect.writeHandle = Collect;
  const DosOutputVector recorded = RecordedOutputVector();
  SetRecordedOutputVector(collect);  // what the exchange puts in force for the run
  EXPECT_EQ(RunCommand("twolines", true, [](std::uint8_t, std::uint16_t) {}), 0);
  // Puts the earlier vector back, so that later tests do not write into gCollected.
  SetRecordedOutputVector(recorded);
  EXPECT_EQ(gCollected, "first\r\nsecond\r\n");
}

}  // namespace
}  // namespace dwv
