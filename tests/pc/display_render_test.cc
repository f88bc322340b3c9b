#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "codepage/cp437.h"
#include "pc/frame_renderer.h"
#include "pc/ecma48_replay.h"

namespace dwv {
namespace {

std::uint8_t RandomAttribute(std::mt19937& rng) {
  // The PC default most of the time, as on a real screen; any other value too.
  return rng() % 3 == 0 ? std::uint8_t{0x07} : static_cast<std::uint8_t>(rng() % 256);
}

Cell RandomCell(std::mt19937& rng) {
  return Cell{static_cast<std::uint8_t>(rng() % 256), RandomAttribute(rng)};
}

void RandomCursor(ScreenImage& s, std::mt19937& rng) {
  s.cursor = CellPos{static_cast<std::uint8_t>(rng() % kVideoRows), static_cast<std::uint8_t>(rng() % kVideoColumns)};
  s.cursorStart = rng() % 2 == 0 ? std::uint8_t{6} : std::uint8_t{0x26};
}

ScreenImage RandomScreen(std::mt19937& rng) {
  ScreenImage s;
  for (Cell& c : s.cells) c = RandomCell(rng);
  RandomCursor(s, rng);
  return s;
}

// The next frame: what a program does between two paints, from nothing to a
// whole new screen.
ScreenImage Mutate(const ScreenImage& prev, std::mt19937& rng) {
  ScreenImage s = prev;
  switch (rng() % 7) {
    case 0: break;  // nothing at all
    case 1: RandomCursor(s, rng); break;
    case 2:  // a few cells anywhere
      for (auto n = 1 + rng() % 6; n > 0; --n) s.cells[rng() % s.cells.size()] = RandomCell(rng);
      break;
    case 3: {  // a run of text in one attribute
      const int row = static_cast<int>(rng() % kVideoRows);
      const int from = static_cast<int>(rng() % kVideoColumns);
      const int to = std::min(kVideoColumns, from + 1 + static_cast<int>(rng() % 40));
      const std::uint8_t attribute = RandomAttribute(rng);
      for (int c = from; c < to; ++c) s.At(row, c) = Cell{static_cast<std::uint8_t>(rng() % 256), attribute};
      s.cursor = CellPos{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(to % kVideoColumns)};
      break;
    }
    case 4: {  // a scrolled window: the progress window of either layout, or the command window
      const CellRect windows[] = {{{3, 0}, {24, 79}}, {{16, 0}, {24, 79}}, {{3, 0}, {14, 79}}};
      VideoPowerOn();
      Adapter().screen = s;
      VideoScrollUp(static_cast<std::uint8_t>(1 + rng() % 3), RandomAttribute(rng), windows[rng() % 3]);
      s = Adapter().screen;
      break;
    }
    case 5: s = RandomScreen(rng); break;
    default:  // cells that change only to an equal-looking blank, and the cursor
      for (auto n = 1 + rng() % 6; n > 0; --n) {
        Cell& c = s.cells[rng() % s.cells.size()];
        if (c.code == 0 || c.code == ' ' || c.code == 255) c.code = static_cast<std::uint8_t>(rng() % 2 == 0 ? 0 : 255);
      }
      RandomCursor(s, rng);
  }
  return s;
}

// A terminal in an unknown state: any contents, colours and modes.
ReplayTerminal GarbageTerminal(int columns, int rows, std::mt19937& rng) {
  ReplayTerminal t = MakeReplayTerminal(columns, rows);
  for (ReplayCell& c : t.cells)
    c = ReplayCell{static_cast<std::uint8_t>('a' + rng() % 26), static_cast<std::uint8_t>(rng() % 256), false, false};
  t.row = static_cast<int>(rng() % rows);
  t.column = static_cast<int>(rng() % columns);
  t.foreground = 9;
  t.background = 5;
  t.blink = true;
  t.autowrap = true;
  t.cursorVisible = rng() % 2 == 0;
  return t;
}

// The terminal shows `next` in the viewport starting at adapter row `top`.
::testing::AssertionResult Shows(const ReplayTerminal& t, const ScreenImage& next, int top) {
  std::ostringstream why;
  if (!t.errors.empty()) why << "stream error: " << t.errors.front() << "; ";
  const int width = std::min(t.columns, kVideoColumns);
  const int height = std::min(t.rows, kVideoRows);
  int wrong = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const Cell& want = next.At(r + top, c);
      const ReplayCell& got = t.At(r, c);
      const bool defaults = want.attribute == 0x07;
      if (Cp437Glyph(got.code) != Cp437Glyph(want.code) || got.attribute != want.attribute ||
          got.defaultForeground != defaults || got.defaultBackground != defaults) {
        if (++wrong <= 3)
          why << "cell " << r << "," << c << " shows " << int(got.code) << "/" << std::hex << int(got.attribute)
              << (got.defaultForeground ? "d" : "") << " not " << std::dec << int(want.code) << "/" << std::hex
              << int(want.attribute) << std::dec << "; ";
      }
    }
  }
  const int wantRow = next.cursor.row - top;
  const int wantColumn = std::min<int>(next.cursor.column, width - 1);
  if (t.row != wantRow || t.column != wantColumn)
    why << "cursor at " << t.row << "," << t.column << " not " << wantRow << "," << wantColumn << "; ";
  if (t.cursorVisible != next.CursorVisible()) why << "cursor visibility; ";
  if (!t.autowrap) why << "autowrap left off; ";
  if (t.scrolls != 0) why << "the terminal scrolled; ";
  if (t.regionTop != 0 || t.regionBottom != t.rows - 1) why << "scroll region left set; ";
  if (t.printedWithCursorShown != 0) why << "painted with the cursor shown; ";
  const std::string text = why.str();
  if (text.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text;
}

// Cells a terminal larger than the screen has outside it get this mark.
constexpr ReplayCell kOutside{'#', 0x5a, false, false};

void MarkOutside(ReplayTerminal& t) {
  for (int r = 0; r < t.rows; ++r)
    for (int c = 0; c < t.columns; ++c)
      if (r >= kVideoRows || c >= kVideoColumns) t.At(r, c) = kOutside;
}

bool OutsideUntouched(const ReplayTerminal& t) {
  for (int r = 0; r < t.rows; ++r)
    for (int c = 0; c < t.columns; ++c)
      if ((r >= kVideoRows || c >= kVideoColumns) && !(t.At(r, c) == kOutside)) return false;
  return true;
}

class DisplayRenderReplay : public ::testing::TestWithParam<DisplayGeometry> {};

// Replaying each frame onto the terminal as the previous one left it gives
// exactly the next screen, starting from a terminal in an unknown state.
TEST_P(DisplayRenderReplay, RandomFramesReplayToTheNextScreen) {
  const DisplayGeometry g = GetParam();
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    ReplayTerminal term = GarbageTerminal(g.columns, g.rows, rng);
    TermTracker tracker;
    ScreenImage prev = RandomScreen(rng);
    Replay(term, RenderFrame(nullptr, prev, g, tracker));
    ASSERT_TRUE(Shows(term, prev, tracker.viewTop)) << "seed " << seed << " first frame";
    MarkOutside(term);
    for (int frame = 1; frame <= 150; ++frame) {
      const ScreenImage next = Mutate(prev, rng);
      const int oldTop = tracker.viewTop;
      Replay(term, RenderFrame(&prev, next, g, tracker));
      const int top = tracker.viewTop;
      const int height = std::min(g.rows, kVideoRows);
      ASSERT_TRUE(top >= 0 && top + height <= kVideoRows) << "top " << top;
      if (next.cursor.row >= oldTop && next.cursor.row < oldTop + height) {
        EXPECT_EQ(top, oldTop);
      }
      ASSERT_TRUE(Shows(term, next, top)) << "seed " << seed << " frame " << frame;
      ASSERT_TRUE(OutsideUntouched(term)) << "seed " << seed << " frame " << frame;
      prev = next;
    }
    // The scrolled windows among the frames were scrolled by the terminal
    // wherever every terminal column is drawn.
    if (g.columns <= kVideoColumns && g.rows >= 2) {
      EXPECT_GT(term.scrollUps, 0) << "seed " << seed;
    } else {
      EXPECT_EQ(term.scrollUps, 0) << "seed " << seed;
    }
  }
}

// The same from a terminal that knows the previous screen, when a frame is
// rendered with nothing known of the terminal (after a failed write).
TEST_P(DisplayRenderReplay, AnUnknownTerminalIsRepaintedWhole) {
  const DisplayGeometry g = GetParam();
  std::mt19937 rng(77);
  ReplayTerminal term = GarbageTerminal(g.columns, g.rows, rng);
  TermTracker tracker;
  const ScreenImage next = RandomScreen(rng);
  Replay(term, RenderFrame(nullptr, next, g, tracker));
  ReplayTerminal again = GarbageTerminal(g.columns, g.rows, rng);
  TermTracker fresh;
  Replay(again, RenderFrame(nullptr, next, g, fresh));
  EXPECT_TRUE(Shows(again, next, fresh.viewTop));
  EXPECT_EQ(again.erasures, 1);
}

TEST_P(DisplayRenderReplay, AnUnchangedFrameSendsNothing) {
  const DisplayGeometry g = GetParam();
  std::mt19937 rng(5);
  ScreenImage screen = RandomScreen(rng);
  TermTracker tracker;
  RenderFrame(nullptr, screen, g, tracker);
  EXPECT_EQ(RenderFrame(&screen, screen, g, tracker), "");
  // Blanks of codes 0, 32 and 255 look alike: swapping them is no change.
  ScreenImage swapped = screen;
  for (Cell& c : swapped.cells)
    if (c.code == 0 || c.code == 255) c.code = ' ';
  EXPECT_EQ(RenderFrame(&screen, swapped, g, tracker), "");
}

INSTANTIATE_TEST_SUITE_P(DisplayRenderSizes, DisplayRenderReplay,
                         ::testing::Values(DisplayGeometry{80, 25}, DisplayGeometry{80, 24}, DisplayGeometry{60, 20},
                                           DisplayGeometry{80, 30}, DisplayGeometry{120, 40}, DisplayGeometry{100, 8},
                                           DisplayGeometry{1, 1}),
                         [](const ::testing::TestParamInfo<DisplayGeometry>& p) {
                           return std::to_string(p.param.columns) + "x" + std::to_string(p.param.rows);
                         });

// A painted screen and its tracker, for frames that change a little.
struct Painted {
  ScreenImage screen;
  TermTracker tracker;
  ReplayTerminal term = MakeReplayTerminal(80, 25);
};

Painted PaintRandom(unsigned seed, const DisplayGeometry& g = {}) {
  std::mt19937 rng(seed);
  Painted p;
  p.term = GarbageTerminal(g.columns, g.rows, rng);
  p.screen = RandomScreen(rng);
  p.screen.cursor = CellPos{20, 5};
  Replay(p.term, RenderFrame(nullptr, p.screen, g, p.tracker));
  p.term.cursorPositions = p.term.graphicRenditions = 0;
  return p;
}

TEST(DisplayRender, OneChangedCellIsAShortWrite) {
  const struct {
    int row, column;
    std::uint8_t attribute;
    bool cursorVisible;
  } cases[] = {
      {12, 40, 0x1e, true}, {12, 40, 0x07, true}, {0, 0, 0xcf, false},
      {24, 78, 0x70, true}, {3, 79, 0x4f, false}, {24, 79, 0x8e, true},
  };
  for (const auto& c : cases) {
    Painted p = PaintRandom(9);
    p.screen.cursorStart = c.cursorVisible ? 6 : 0x26;
    RenderFrame(&p.screen, p.screen, {}, p.tracker);  // settles the cursor shape
    ScreenImage next = p.screen;
    Cell& cell = next.At(c.row, c.column);
    cell = Cell{static_cast<std::uint8_t>(cell.code == 0xdb ? 0xb0 : 0xdb), c.attribute};
    const std::string bytes = RenderFrame(&p.screen, next, {}, p.tracker);
    // Hiding and showing the cursor, two moves, colours and a glyph come to
    // about 40 bytes; the last column also switches autowrap off and on. A
    // repaint of the row alone would be several hundred.
    const std::size_t bound = c.column == 79 ? 56 : 46;
    EXPECT_LT(bytes.size(), bound) << c.row << "," << c.column;
    Replay(p.term, bytes);
    EXPECT_TRUE(Shows(p.term, next, 0)) << c.row << "," << c.column;
  }
}

TEST(DisplayRender, ColoursChangeOnlyWithTheAttributeAndRunsNeedOneMove) {
  Painted p = PaintRandom(11);
  ScreenImage next = p.screen;
  // Four runs of 20 cells across row 7, each in its own attribute.
  const std::uint8_t attributes[] = {0x1f, 0x07, 0x4e, 0x1f};
  for (int c = 0; c < kVideoColumns; ++c) next.At(7, c) = Cell{static_cast<std::uint8_t>('A' + c % 26), attributes[c / 20]};
  next.cursor = p.screen.cursor;
  Replay(p.term, RenderFrame(&p.screen, next, {}, p.tracker));
  EXPECT_TRUE(Shows(p.term, next, 0));
  EXPECT_LE(p.term.graphicRenditions, 4);
  EXPECT_LE(p.term.cursorPositions, 2);  // to the row, and back to the cursor
}

TEST(DisplayRender, NearbyChangesOnARowAreReachedWithoutAFullMove) {
  Painted p = PaintRandom(12);
  ScreenImage next = p.screen;
  for (int c = 10; c < 70; c += 3) next.At(9, c) = Cell{'*', next.At(9, c).attribute};
  Replay(p.term, RenderFrame(&p.screen, next, {}, p.tracker));
  EXPECT_TRUE(Shows(p.term, next, 0));
  EXPECT_LE(p.term.cursorPositions, 2);
}

TEST(DisplayRender, AttributesMapToTerminalColours) {
  const struct {
    std::uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0m"},          // the PC default: the terminal's own colours
      {0x70, "\x1b[0;30;47m"},    // black on light grey
      {0x1f, "\x1b[0;97;44m"},    // bright white on blue
      {0x4e, "\x1b[0;93;41m"},    // yellow on red
      {0x31, "\x1b[0;34;46m"},    // blue on cyan
      {0x0c, "\x1b[0;91;40m"},    // light red on black
      {0x62, "\x1b[0;32;43m"},    // green on brown
      {0x87, "\x1b[0;37;40;5m"},  // blinking light grey: not the default
      {0xd5, "\x1b[0;35;45;5m"},
  };
  for (const auto& c : cases) EXPECT_EQ(AttributeSgr(c.attribute), c.sgr) << std::hex << int(c.attribute);
}

TEST(DisplayRender, TheDefaultAttributeUsesTheTerminalsDefaultColours) {
  ScreenImage screen;
  screen.At(0, 0) = Cell{'A', 0x07};
  screen.At(0, 1) = Cell{'B', 0x17};
  screen.At(0, 2) = Cell{'C', 0x07};
  std::mt19937 rng(3);
  ReplayTerminal term = GarbageTerminal(80, 25, rng);
  TermTracker tracker;
  Replay(term, RenderFrame(nullptr, screen, {}, tracker));
  EXPECT_TRUE(Shows(term, screen, 0));  // checks the default flags cell by cell
  EXPECT_TRUE(term.At(0, 2).defaultForeground && term.At(0, 2).defaultBackground);
  EXPECT_FALSE(term.At(0, 1).defaultForeground);
}

// A screen laid out as the program does it: banner, separators, and text
// on every row of the windows, each row its own.
ScreenImage LaidOutScreen() {
  ScreenImage s;
  auto put = [&s](int row, const std::string& text, std::uint8_t attribute) {
    for (std::size_t c = 0; c < text.size() && c < kVideoColumns; ++c)
      s.At(row, static_cast<int>(c)) = Cell{static_cast<std::uint8_t>(text[c]), attribute};
  };
  put(0, "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).", 0x07);
  put(1, "Written for the sysop.", 0x1e);
  for (int row : {2, 15})
    for (int c = 0; c < kVideoColumns; ++c) s.At(row, c) = Cell{223, 0x07};
  for (int row = 3; row < kVideoRows; ++row)
    if (row != 15) put(row, "Processing FILE" + std::to_string(row) + ".ZIP...Finished!", 0x07);
  s.cursor = CellPos{24, 0};
  s.cursorStart = 0x20;
  return s;
}

struct ScrollCase {
  const char* name;
  DisplayGeometry geometry;
  int top, bottom;  // the window's rows, 0-based
  int lines;        // scrolled up by
  int cursorRow;
  bool terminalScrolls;
};

// A window that scrolled between two frames is scrolled by the terminal and
// only its new lines are sent; replaying gives exactly the next screen.
TEST(DisplayRenderScroll, AScrolledWindowIsScrolledByTheTerminal) {
  const ScrollCase cases[] = {
      {"progress window 17-25", {80, 25}, 16, 24, 1, 24, true},
      {"progress window 4-25", {80, 25}, 3, 24, 1, 24, true},
      {"progress window 4-25 by three", {80, 25}, 3, 24, 3, 24, true},
      {"command window 4-15", {80, 25}, 3, 14, 1, 20, true},
      {"command window 4-15 by two", {80, 25}, 3, 14, 2, 20, true},
      {"progress window 4-25 on 80x24", {80, 24}, 3, 24, 1, 24, true},
      {"progress window 17-25 on 80x20", {80, 20}, 16, 24, 1, 24, true},
      {"command window 4-15 on 60x20", {60, 20}, 3, 14, 1, 14, true},
      {"a wider terminal is never scrolled", {120, 40}, 3, 24, 1, 24, false},
  };
  for (const ScrollCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(31);
    const DisplayGeometry g = c.geometry;
    ReplayTerminal term = GarbageTerminal(g.columns, g.rows, rng);
    TermTracker tracker;
    ScreenImage shown = LaidOutScreen();
    shown.cursor = CellPos{static_cast<std::uint8_t>(c.cursorRow), 0};
    Replay(term, RenderFrame(nullptr, shown, g, tracker));
    ASSERT_TRUE(Shows(term, shown, tracker.viewTop));
    MarkOutside(term);

    VideoPowerOn();
    Adapter().screen = shown;
    VideoScrollUp(static_cast<std::uint8_t>(c.lines), 0x07,
                  CellRect{{static_cast<std::uint8_t>(c.top), 0}, {static_cast<std::uint8_t>(c.bottom), 79}});
    ScreenImage next = Adapter().screen;
    VideoPowerOn();
    const std::string added = "Processing NEWFILE.ZIP...";
    for (std::size_t i = 0; i < added.size(); ++i)
      next.At(c.bottom, static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(added[i]), 0x07};
    next.cursor = CellPos{static_cast<std::uint8_t>(c.cursorRow == c.bottom ? c.bottom : c.cursorRow),
                          static_cast<std::uint8_t>(c.cursorRow == c.bottom ? added.size() : 0)};

    const std::string bytes = RenderFrame(&shown, next, g, tracker);
    Replay(term, bytes);
    EXPECT_TRUE(Shows(term, next, tracker.viewTop));
    EXPECT_TRUE(OutsideUntouched(term));
    if (c.terminalScrolls) {
      EXPECT_EQ(term.scrollUps, 1);
      // The scroll and the new line; sending the window's rows again would
      // take about 40 bytes a row.
      EXPECT_LT(bytes.size(), 30 + added.size() + 40);
    } else {
      EXPECT_EQ(term.scrollUps, 0);
    }
  }
}

// Rows that moved in two windows at once, and a window that scrolled while
// the viewport of a shorter terminal followed the cursor.
TEST(DisplayRenderScroll, SeveralScrollsInOneFrame) {
  const struct {
    const char* name;
    DisplayGeometry geometry;
    int cursorRowBefore;
    std::size_t bound;  // lines of text that were not on the terminal come in whole
  } cases[] = {{"both windows on 80x25", {80, 25}, 24, 150}, {"both windows on 80x20", {80, 20}, 10, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(32);
    ReplayTerminal term = GarbageTerminal(c.geometry.columns, c.geometry.rows, rng);
    TermTracker tracker;
    ScreenImage shown = LaidOutScreen();
    shown.cursor = CellPos{static_cast<std::uint8_t>(c.cursorRowBefore), 0};
    Replay(term, RenderFrame(nullptr, shown, c.geometry, tracker));
    VideoPowerOn();
    Adapter().screen = shown;
    VideoScrollUp(2, 0x07, CellRect{{3, 0}, {14, 79}});
    VideoScrollUp(1, 0x07, CellRect{{16, 0}, {24, 79}});
    ScreenImage next = Adapter().screen;
    VideoPowerOn();
    next.cursor = CellPos{24, 0};
    const std::string bytes = RenderFrame(&shown, next, c.geometry, tracker);
    Replay(term, bytes);
    EXPECT_TRUE(Shows(term, next, tracker.viewTop));
    EXPECT_GE(term.scrollUps, 1);
    EXPECT_LT(bytes.size(), c.bound);
  }
}

TEST(DisplayRenderGeometry, On80x24TheCursorRowIsTheLastLine) {
  std::mt19937 rng(21);
  ScreenImage screen = RandomScreen(rng);
  screen.cursor = CellPos{24, 0};
  ReplayTerminal term = GarbageTerminal(80, 24, rng);
  TermTracker tracker;
  Replay(term, RenderFrame(nullptr, screen, DisplayGeometry{80, 24}, tracker));
  EXPECT_EQ(tracker.viewTop, 1);
  EXPECT_TRUE(Shows(term, screen, 1));
  EXPECT_EQ(term.row, 23);
  EXPECT_EQ(Cp437Glyph(term.At(23, 17).code), Cp437Glyph(screen.At(24, 17).code));
  // Back up to row 10: still in view, so the viewport stays; row 1 is not.
  ScreenImage up = screen;
  up.cursor = CellPos{10, 3};
  Replay(term, RenderFrame(&screen, up, DisplayGeometry{80, 24}, tracker));
  EXPECT_EQ(tracker.viewTop, 1);
  EXPECT_TRUE(Shows(term, up, 1));
  ScreenImage home = up;
  home.cursor = CellPos{0, 0};
  Replay(term, RenderFrame(&up, home, DisplayGeometry{80, 24}, tracker));
  EXPECT_EQ(tracker.viewTop, 0);
  EXPECT_TRUE(Shows(term, home, 0));
}

TEST(DisplayRenderGeometry, A60x20TerminalShowsTheLeftColumnsAroundTheCursor) {
  std::mt19937 rng(22);
  ScreenImage screen = RandomScreen(rng);
  screen.cursor = CellPos{24, 75};
  ReplayTerminal term = GarbageTerminal(60, 20, rng);
  TermTracker tracker;
  Replay(term, RenderFrame(nullptr, screen, DisplayGeometry{60, 20}, tracker));
  EXPECT_EQ(tracker.viewTop, 5);
  EXPECT_TRUE(Shows(term, screen, 5));
  EXPECT_EQ(term.row, 19);
  EXPECT_EQ(term.column, 59);
  EXPECT_EQ(Cp437Glyph(term.At(0, 59).code), Cp437Glyph(screen.At(5, 59).code));
}

TEST(DisplayRenderGeometry, A120x40TerminalHasTheScreenTopLeftAndTheRestUntouched) {
  std::mt19937 rng(23);
  const DisplayGeometry g{120, 40};
  ScreenImage screen = RandomScreen(rng);
  ReplayTerminal term = GarbageTerminal(120, 40, rng);
  TermTracker tracker;
  Replay(term, RenderFrame(nullptr, screen, g, tracker));
  EXPECT_TRUE(Shows(term, screen, 0));
  EXPECT_EQ(term.At(30, 100), ReplayCell{});  // the first paint clears the terminal
  MarkOutside(term);
  const ScreenImage next = RandomScreen(rng);
  Replay(term, RenderFrame(&screen, next, g, tracker));
  EXPECT_TRUE(Shows(term, next, 0));
  EXPECT_TRUE(OutsideUntouched(term));
}

TEST(DisplayRenderGeometry, ASizeChangeRepaintsEverything) {
  std::mt19937 rng(24);
  ScreenImage screen = RandomScreen(rng);
  screen.cursor = CellPos{24, 10};
  TermTracker tracker;
  ReplayTerminal big = GarbageTerminal(80, 25, rng);
  Replay(big, RenderFrame(nullptr, screen, {}, tracker));
  // The same screen after the window shrank: the old contents do not count.
  ReplayTerminal small = GarbageTerminal(80, 24, rng);
  Replay(small, RenderFrame(&screen, screen, DisplayGeometry{80, 24}, tracker));
  EXPECT_EQ(small.erasures, 1);
  EXPECT_TRUE(Shows(small, screen, 1));
  ReplayTerminal wide = GarbageTerminal(132, 43, rng);
  Replay(wide, RenderFrame(&screen, screen, DisplayGeometry{132, 43}, tracker));
  EXPECT_EQ(wide.erasures, 1);
  EXPECT_TRUE(Shows(wide, screen, 0));
}

// After the last frame the shell gets the terminal with the cursor at the
// adapter's cursor (in the viewport, on the last drawn column at most),
// shown, in the default colours and with autowrap on, whatever state the
// terminal was left in.
TEST(DisplayRenderGeometry, TheHandBackLeavesTheCursorWhereTheScreenHasIt) {
  const struct {
    DisplayGeometry geometry;
    CellPos before;  // the cursor of a frame before the last
    CellPos cursor;
    int row, column;  // on the terminal
  } cases[] = {
      {{80, 25}, {0, 0}, {24, 79}, 24, 79},    {{80, 25}, {9, 9}, {0, 0}, 0, 0},
      {{80, 24}, {0, 0}, {24, 10}, 23, 10},    {{80, 10}, {20, 0}, {15, 30}, 4, 30},
      {{60, 20}, {5, 70}, {5, 70}, 5, 59},     {{120, 40}, {12, 40}, {12, 40}, 12, 40},
      {{1, 1}, {0, 0}, {3, 3}, 0, 0},
  };
  std::mt19937 rng(31);
  for (const auto& c : cases) {
    ScreenImage screen = RandomScreen(rng);
    screen.cursor = c.before;
    screen.cursorStart = 0x26;  // hidden while the run paints
    TermTracker tracker;
    ReplayTerminal term = GarbageTerminal(c.geometry.columns, c.geometry.rows, rng);
    Replay(term, RenderFrame(nullptr, screen, c.geometry, tracker));
    ScreenImage last = screen;
    last.cursor = c.cursor;
    Replay(term, RenderFrame(&screen, last, c.geometry, tracker));
    term.autowrap = false;
    term.foreground = 4;
    term.background = 1;
    term.blink = true;
    Replay(term, RenderHandBack(last.cursor, tracker));
    EXPECT_TRUE(term.errors.empty()) << c.geometry.columns << "x" << c.geometry.rows;
    EXPECT_EQ(term.row, c.row) << c.geometry.columns << "x" << c.geometry.rows;
    EXPECT_EQ(term.column, c.column) << c.geometry.columns << "x" << c.geometry.rows;
    EXPECT_TRUE(term.cursorVisible) << c.geometry.columns << "x" << c.geometry.rows;
    EXPECT_TRUE(term.autowrap) << c.geometry.columns << "x" << c.geometry.rows;
    EXPECT_EQ(term.foreground, -1) << c.geometry.columns << "x" << c.geometry.rows;
    EXPECT_EQ(term.background, -1) << c.geometry.columns << "x" << c.geometry.rows;
    EXPECT_FALSE(term.blink) << c.geometry.columns << "x" << c.geometry.rows;
  }
}

}  // namespace
}  // namespace dwv
