/*
 * Checks the calls that set the window, move the cursor and store text straight into cells, each
 * from a freshly started console. Two coordinate systems meet here: SetWindow takes screen
 * positions from 1, while MoveCursor, CursorColumn and CursorRow count from 1 inside the current
 * window. Cursor() and the stored window edges are screen positions from 0.
 */
#include "console_fixture.h"

namespace dwv {
namespace {

TEST_F(ConsoleTest, StartupMakesTheWholeScreenTheWindowAndReadsTheAttribute) {
  const ConsoleState& con = Console();
  EXPECT_EQ(con.screenColumns, 80);
  EXPECT_EQ(con.screenRows, 25);
  EXPECT_TRUE(con.textMode);
  EXPECT_TRUE(con.directVideo);
  EXPECT_FALSE(con.shadowBuffer);
  EXPECT_FALSE(con.snowAvoidance);
  EXPECT_EQ(con.textAttribute, 0x07);
  EXPECT_EQ(con.windowMax.column, 79);
  EXPECT_EQ(con.windowMax.row, 24);
}

TEST_F(ConsoleTest, SetWindowPutsTheCursorAtItsTopLeft) {
  SetWindow(1, 17, 80, 25);
  EXPECT_EQ(Cursor(), (CellPos{16, 0}));
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ConsoleTest, InvalidWindowsAndCursorPositionsChangeNothing) {
  // A window of 60 columns by 16 rows, so 61 and 17 below are the first positions outside it.
  SetWindow(11, 5, 70, 20);
  MoveCursor(3, 4);
  const CellPos before = Cursor();
  struct Rect { std::uint8_t x1, y1, x2, y2; };
  // Edges in the wrong order, zero positions, and edges one past the 80 by 25 screen.
  for (const Rect r : {Rect{5, 1, 4, 2}, Rect{1, 6, 80, 5}, Rect{0, 1, 80, 25}, Rect{1, 0, 80, 25},
                       Rect{1, 1, 81, 25}, Rect{1, 1, 80, 26}}) {
    SetWindow(r.x1, r.y1, r.x2, r.y2);
    EXPECT_EQ(Console().windowMin.column, 10);
    EXPECT_EQ(Console().windowMax.row, 19);
    EXPECT_EQ(Cursor(), before);
  }
  struct Pos { std::uint8_t x, y; };
  for (const Pos p : {Pos{0, 1}, Pos{1, 0}, Pos{61, 1}, Pos{1, 17}, Pos{255, 255}}) {
    MoveCursor(p.x, p.y);
    EXPECT_EQ(Cursor(), before);
  }
  // The last valid cell: column 10 + 59 = 69 and row 4 + 15 = 19, counted from 0.
  MoveCursor(60, 16);
  EXPECT_EQ(Cursor(), (CellPos{19, 69}));
}

TEST_F(ConsoleTest, MoveCursorToWhatCursorColumnAndRowSaidRestoresIt) {
  SetWindow(1, 17, 80, 25);
  Write("Processing ABC.ZIP...");
  const std::uint8_t x = CursorColumn(), y = CursorRow();
  const CellPos before = Cursor();
  PlaceCursor(5, 5);
  MoveCursor(x, y);
  EXPECT_EQ(Cursor(), before);
}

TEST_F(ConsoleTest, WriteAtStoresStraightIntoTheCellsAndRunsOnToTheNextRow) {
  SetWindow(1, 17, 80, 25);
  const CellPos cursor = Cursor();
  WriteAt(Str255(std::string(80, '\xDF')), 3, 1, 0x07);
  EXPECT_EQ(Row(3), std::string(80, '\xDF'));
  EXPECT_EQ(RowTrimmed(2), "");
  EXPECT_EQ(RowTrimmed(4), "");
  // Three characters fit from column 78, and "DE" runs on to the start of row 11.
  WriteAt("ABCDE", 10, 78, 0x1E);
  EXPECT_EQ(Row(10).substr(77), "ABC");
  EXPECT_EQ(Row(11).substr(0, 3), "DE ");
  EXPECT_EQ(Adapter().screen.At(10, 1).attribute, 0x1E);
  // An empty text stores nothing, so the cell keeps attribute 0x07 instead of taking 0x70.
  WriteAt("", 12, 1, 0x70);
  EXPECT_EQ(Adapter().screen.At(11, 0), (Cell{' ', 0x07}));
  // A text running past the last cell is cut there.
  WriteAt("XYZ", 25, 79, 0x07);
  EXPECT_EQ(Row(25).substr(78), "XY");
  // All these writes left the cursor and the window alone, and most of them were above the window.
  EXPECT_EQ(Cursor(), cursor);
  EXPECT_EQ(Console().windowMin.row, 16);
}

TEST_F(ConsoleTest, ClearWindowBlanksOnlyTheWindow) {
  Fill('x');
  SetWindow(1, 17, 80, 25);
  ClearWindow();
  EXPECT_EQ(Row(16), std::string(80, 'x'));
  EXPECT_EQ(RowTrimmed(17), "");
  EXPECT_EQ(RowTrimmed(25), "");
  EXPECT_EQ(Cursor(), (CellPos{16, 0}));
}

TEST_F(ConsoleTest, CursorShapes) {
  HideCursor();
  EXPECT_FALSE(Adapter().screen.CursorVisible());
  ShowNormalCursor();
  EXPECT_TRUE(Adapter().screen.CursorVisible());
  EXPECT_EQ(Adapter().screen.cursorStart, 6);
  EXPECT_EQ(Adapter().screen.cursorEnd, 7);
}

TEST_F(ConsoleTest, ConsoleResetKeepsTheCursorAndWidensTheWindow) {
  SetWindow(1, 17, 80, 25);
  Write("abc");
  ConsoleReset();
  EXPECT_EQ(CursorColumn(), 4);
  // The cursor has not moved: it was row 1 of the old window, and the same place is row 17 now
  // that the window is the whole screen.
  EXPECT_EQ(CursorRow(), 17);
  EXPECT_EQ(Console().windowMin.row, 0);
}

}  // namespace
}  // namespace dwv
