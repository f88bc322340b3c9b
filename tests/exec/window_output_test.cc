/*
 * Checks how bytes sent to a text window change the emulated screen: which cells are drawn, when
 * the window scrolls, and where the window's cursor and the hardware cursor end up. Each test
 * first calls Open, which prepares the shared adapter and window, then sends bytes through Put or
 * the hook functions and reads the cells back. Both objects are reached through global accessors,
 * so the setup has to come before any output. The last test also installs stub functions that
 * record the calls the hooks pass on.
 */
#include "exec/window_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/video_adapter.h"

namespace dwv {
namespace {

// Differs from the background attribute, so a blank written by the window can be told from a cell
// that merely moved or was never touched.
constexpr std::uint8_t kAttr = 0x1E;
constexpr Cell kBackground{'.', 0x70};

// A window on a screen filled with dots; `Outside` tells whether any cell
// outside the window differs from the screen before.
struct WindowFixture : ::testing::Test {
  ScreenImage before;
  // The edges come as column, row, column, row and are inclusive, while CellPos takes the row
  // first, hence the swapped pairs below. Open(5, 3, 14, 6, ...) gives rows 3-6 and columns 5-14.
  void Open(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom, CellPos cursor) {
    VideoPowerOn();
    for (Cell& c : Adapter().screen.cells) c = kBackground;
    OutputWindow& w = TheOutputWindow();
    w.area = CellRect{CellPos{top, left}, CellPos{bottom, right}};
    w.attribute = kAttr;
    w.cursor = cursor;
    // Characters are drawn at the hardware cursor, so it must start where the window's own cursor
    // does.
    VideoSetCursor(cursor);
    // The snapshot comes after the fill and before any output; taken earlier, it would make the
    // fill itself look like a change outside the window.
    before = Adapter().screen;
  }
  bool OutsideUnchanged() const {
    const OutputWindow& w = TheOutputWindow();
    for (int r = 0; r < kVideoRows; ++r) {
      for (int c = 0; c < kVideoColumns; ++c) {
        const bool inside = r >= w.area.topLeft.row && r <= w.area.bottomRight.row && c >= w.area.topLeft.column &&
                            c <= w.area.bottomRight.column;
        if (!inside && !(Adapter().screen.At(r, c) == before.At(r, c))) return false;
      }
    }
    return true;
  }
  static std::string Row(int row, int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(Adapter().screen.At(row, c).code));
    return s;
  }
  static void Put(std::string_view bytes) {
    for (char c : bytes) WindowPutChar(static_cast<std::uint8_t>(c));
  }
};

// One byte in a 10x4 window at columns 5-14, rows 3-6: where the window
// cursor (and the hardware cursor) goes and what the cells of its row hold.
struct PutCase {
  const char* name;
  CellPos start;
  std::string bytes;
  CellPos end;
  int row;            // the row to look at
  std::string cells;  // columns 5-14 of that row
  bool scrolled;      // whether the window moved up one line
};

TEST_F(WindowFixture, EveryByteAsTabled) {
  // Tab stops lie 8 columns apart, here at columns 5 and 13. A tab at column 13 blanks 13 and 14,
  // wraps, blanks 5-10 of the next row and ends at column 11.
  const std::vector<PutCase> cases = {
      {"bell does nothing", {4, 7}, "\a", {4, 7}, 4, "..........", false},
      {"backspace erases one cell left", {4, 7}, "\b", {4, 6}, 4, ". ........", false},
      {"backspace at the left edge does nothing", {4, 5}, "\b", {4, 5}, 4, "..........", false},
      {"tab at the left edge: 8 blanks", {4, 5}, "\t", {4, 13}, 4, "        ..", false},
      {"tab one before a stop: 1 blank", {4, 12}, "\t", {4, 13}, 4, "....... ..", false},
      {"tab at a stop inside: 8 blanks, wrapping", {4, 13}, "\t", {5, 11}, 4, "........  ", false},
      {"line feed keeps the column", {4, 8}, "\n", {5, 8}, 4, "..........", false},
      {"line feed on the bottom row scrolls", {6, 8}, "\n", {6, 8}, 6, "          ", true},
      {"carriage return goes to the left edge", {4, 9}, "\r", {4, 5}, 4, "..........", false},
      {"ordinary character advances", {4, 7}, "A", {4, 8}, 4, "..A.......", false},
      {"control characters are ordinary", {4, 7}, "\x01\x1b", {4, 9}, 4, "..\x01\x1b......", false},
      {"the right edge wraps", {4, 14}, "R", {5, 5}, 4, ".........R", false},
      {"the bottom-right cell scrolls at once", {6, 14}, "Z", {6, 5}, 5, ".........Z", true},
  };
  for (const PutCase& pc : cases) {
    SCOPED_TRACE(pc.name);
    Open(5, 3, 14, 6, pc.start);
    Put(pc.bytes);
    EXPECT_EQ(TheOutputWindow().cursor, pc.end);
    EXPECT_EQ(VideoGetCursor(), pc.end);
    EXPECT_EQ(Row(pc.row, 5, 14), pc.cells);
    // The bottom row starts as dots and no unscrolled case writes to it, so ten blanks there mean
    // that a scroll cleared it.
    EXPECT_EQ(Row(6, 5, 14) == std::string(10, ' '), pc.scrolled);
    EXPECT_TRUE(OutsideUnchanged());
  }
}

TEST_F(WindowFixture, DrawnCellsAndScrolledLinesTakeTheWindowAttribute) {
  Open(5, 3, 14, 6, CellPos{6, 13});
  Put("xy");  // y on the bottom-right cell: the window scrolls
  EXPECT_EQ(Adapter().screen.At(5, 13), (Cell{'x', kAttr}));
  EXPECT_EQ(Adapter().screen.At(5, 14), (Cell{'y', kAttr}));
  for (int c = 5; c <= 14; ++c) EXPECT_EQ(Adapter().screen.At(6, c), (Cell{' ', kAttr}));
  EXPECT_EQ(Adapter().screen.At(3, 5), kBackground);  // the top line came from row 4
  Put("\b");                                          // at the left edge
  EXPECT_EQ(VideoGetCursor(), (CellPos{6, 5}));
  EXPECT_TRUE(OutsideUnchanged());
}

TEST_F(WindowFixture, TabStopsCountFromTheWindowsLeftEdge) {
  Open(3, 0, 40, 2, CellPos{0, 3});
  // The window starts at column 3, so its stops are 3, 11, 19 and 27. The first tab goes from 4 to
  // 11, where b lands; the next two go from 12 to 19 and on to 27, where c lands.
  Put("a\tb\t\tc");
  EXPECT_EQ(Row(0, 3, 28), "a       b               c.");
  EXPECT_EQ(TheOutputWindow().cursor, (CellPos{0, 28}));
  EXPECT_TRUE(OutsideUnchanged());
}

TEST_F(WindowFixture, OneColumnWindowMovesDownWithEveryCharacter) {
  Open(10, 2, 10, 4, CellPos{2, 10});
  // With one column each character is also at the right edge, so a goes to row 2, b to row 3, and
  // the cursor waits on row 4.
  Put("ab");
  EXPECT_EQ(TheOutputWindow().cursor, (CellPos{4, 10}));
  Put("c");  // the bottom cell: scrolls, stays on the bottom row
  EXPECT_EQ(TheOutputWindow().cursor, (CellPos{4, 10}));
  EXPECT_EQ(Row(2, 10, 10), "b");
  EXPECT_EQ(Row(3, 10, 10), "c");
  EXPECT_EQ(Row(4, 10, 10), " ");
  Put("\t");  // a tab at the stop: 8 blanks, each a row
  EXPECT_EQ(Row(2, 10, 10) + Row(3, 10, 10) + Row(4, 10, 10), "   ");
  EXPECT_TRUE(OutsideUnchanged());
}

TEST_F(WindowFixture, LineFeedOnTheBottomRowThenCarriageReturn) {
  Open(5, 3, 14, 6, CellPos{6, 9});
  // The line feed scrolls but keeps column 9; the carriage return then moves to column 5, so q
  // starts the freshly blanked row.
  Put("\n\rq");
  EXPECT_EQ(Row(6, 5, 14), "q         ");
  EXPECT_EQ(TheOutputWindow().cursor, (CellPos{6, 6}));
}

TEST_F(WindowFixture, AHardwareCursorMovedElsewhereGetsTheNextCharacter) {
  Open(5, 3, 14, 6, CellPos{4, 7});
  VideoSetCursor(CellPos{5, 12});
  // The character is drawn at the hardware cursor, but the advance is counted from the window's
  // own cursor: 4,7 becomes 4,8, and the hardware cursor is then moved there as well.
  Put("k");
  EXPECT_EQ(Adapter().screen.At(5, 12).code, 'k');
  EXPECT_EQ(Adapter().screen.At(4, 7).code, '.');
  EXPECT_EQ(TheOutputWindow().cursor, (CellPos{4, 8}));
  EXPECT_EQ(VideoGetCursor(), (CellPos{4, 8}));
}

// A previous vector that records what was passed on to it.
std::vector<std::string> gPassed;
bool PreviousDirect(std::uint8_t dl, std::uint8_t& al) {
  gPassed.push_back("06:" + std::to_string(dl));
  // The stubs return values the hooks would not produce themselves, so seeing them in the caller
  // proves the previous function's answer came back unchanged.
  al = 'k';
  return true;
}
bool PreviousWrite(std::uint16_t handle, const char* data, std::uint16_t count, std::uint16_t& ax) {
  gPassed.push_back("40:" + std::to_string(handle) + ":" + std::string(data, count));
  ax = 6;
  return false;
}

TEST_F(WindowFixture, HookServices) {
  Open(0, 0, 79, 3, CellPos{0, 0});
  gPassed.clear();
  DosOutputVector previous;
  previous.directConsole = PreviousDirect;
  previous.writeHandle = PreviousWrite;
  TheOutputWindow().previous = previous;

  HookDisplayString("up to$ not this");
  // The string service stops at the dollar sign without drawing it, whereas the handle write below
  // goes by its count and draws the sign like any other character.
  HookDisplayChar('!');
  std::uint8_t al = 0;
  EXPECT_FALSE(HookDirectConsole('?', al));
  std::uint16_t ax = 99;
  EXPECT_TRUE(HookWriteHandle(1, "a$b", 3, ax));
  EXPECT_EQ(ax, 3);
  EXPECT_TRUE(HookWriteHandle(2, "\r\n2", 3, ax));
  EXPECT_EQ(ax, 3);
  // A count of zero draws nothing and reports 0, although the buffer holds three bytes.
  EXPECT_TRUE(HookWriteHandle(1, "zzz", 0, ax));
  EXPECT_EQ(ax, 0);
  EXPECT_EQ(Row(0, 0, 14), "up to!?a$b.....");
  EXPECT_EQ(Row(1, 0, 1), "2.");
  EXPECT_TRUE(gPassed.empty());

  // Value 0xFF is not drawn but handed to the previous function, as is a write to handle 5;
  // handles 1 and 2 went to the window.
  EXPECT_TRUE(HookDirectConsole(0xFF, al));
  EXPECT_EQ(al, 'k');
  EXPECT_FALSE(HookWriteHandle(5, "file", 4, ax));
  EXPECT_EQ(ax, 6);
  EXPECT_EQ(gPassed, (std::vector<std::string>{"06:255", "40:5:file"}));
  EXPECT_EQ(Row(1, 0, 3), "2...");
}

}  // namespace
}  // namespace dwv
