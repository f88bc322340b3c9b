#include "pc/frame_renderer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "codepage/cp437.h"

namespace dwv {

namespace {

constexpr std::uint8_t kDefaultAttribute = 0x07;
// A gap of at most this many unchanged cells may be written over instead of
// moved across, when that is shorter.
constexpr int kLongestRewrittenGap = 8;
// At most this many scrolls open a frame. A scroll costs about 20 bytes (the
// colours, a scroll region, the scroll, the region reset, a cursor move
// after it): it is made only when it saves more than that.
constexpr int kMostScrollsAFrame = 4;
constexpr int kBytesAScrollMustSave = 20;
// What the renderer pays for reaching a run of changed cells, roughly: a
// cursor position, or a line end and a move right.
constexpr int kBytesToReachARun = 7;

// ANSI colour number of a DOS colour number (0-7): bits 0 and 2 swapped.
int AnsiColour(int dosColour) { return (dosColour & 2) | ((dosColour & 1) << 2) | ((dosColour & 4) >> 2); }
int ForegroundSgr(std::uint8_t attribute) {
  return ((attribute & 0x08) ? 90 : 30) + AnsiColour(attribute & 7);
}
int BackgroundSgr(std::uint8_t attribute) { return 40 + AnsiColour((attribute >> 4) & 7); }
bool Blinks(std::uint8_t attribute) { return (attribute & 0x80) != 0; }

// Two cells look the same when their glyphs and attributes are equal (codes
// 0, 32 and 255 are all blank).
bool LookSame(const Cell& a, const Cell& b) {
  return a.attribute == b.attribute && (a.code == b.code || Cp437Glyph(a.code) == Cp437Glyph(b.code));
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

std::string Sgr(const int* params, int count) {
  std::string s = "\x1b[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += ';';
    AppendNumber(s, params[i]);
  }
  s += 'm';
  return s;
}

// CUP to a 0-based terminal position, with default parameters left out.
std::string CursorPosition(int row, int column) {
  std::string s = "\x1b[";
  if (row > 0 || column > 0) AppendNumber(s, row + 1);
  if (column > 0) {
    s += ';';
    AppendNumber(s, column + 1);
  }
  s += 'H';
  return s;
}

// A control sequence with one count, left out when it is 1.
std::string CsiCount(int count, char final) {
  std::string s = "\x1b[";
  if (count > 1) AppendNumber(s, count);
  s += final;
  return s;
}

// One frame in the making: the bytes so far and the terminal state they
// leave, kept in the tracker.
struct FrameWriter {
  std::string out;
  TermTracker& term;
  const ScreenImage& next;
  int viewTop;
  int width;           // columns drawn
  int terminalColumns; // the terminal's own width
  bool painting = false;
  bool autowrapOff = false;

  void SetCursorShown(bool shown) {
    if (term.visibilityKnown && term.cursorShown == shown) return;
    out += shown ? "\x1b[?25h" : "\x1b[?25l";
    term.visibilityKnown = true;
    term.cursorShown = shown;
  }

  void BeginPainting() {
    if (painting) return;
    painting = true;
    SetCursorShown(false);
  }

  void SetAttribute(std::uint8_t attribute) {
    if (term.attributeKnown && term.attribute == attribute) return;
    if (attribute == kDefaultAttribute) {
      out += "\x1b[m";
    } else if (!term.attributeKnown) {
      out += AttributeSgr(attribute);
    } else {
      // From default colours both colours must be stated (the terminal's
      // default foreground need not be light grey); from explicit ones what
      // differs, unless restating all is shorter.
      const std::uint8_t from = term.attribute;
      const bool fromDefault = from == kDefaultAttribute;
      int params[3];
      int count = 0;
      if (fromDefault || ForegroundSgr(attribute) != ForegroundSgr(from)) params[count++] = ForegroundSgr(attribute);
      if (fromDefault || BackgroundSgr(attribute) != BackgroundSgr(from)) params[count++] = BackgroundSgr(attribute);
      if (Blinks(attribute) != (!fromDefault && Blinks(from))) params[count++] = Blinks(attribute) ? 5 : 25;
      std::string change = Sgr(params, count);
      std::string restate = AttributeSgr(attribute);
      out += change.size() <= restate.size() ? change : restate;
    }
    term.attributeKnown = true;
    term.attribute = attribute;
  }

  // The cells between the cursor and `column` on its row, written over
  // instead of moved across; empty when that is not possible.
  std::string Rewrite(int row, int column) const {
    std::string s;
    if (!term.attributeKnown || column - term.cursorColumn > kLongestRewrittenGap) return s;
    for (int c = term.cursorColumn; c < column; ++c) {
      const Cell& cell = next.At(row + viewTop, c);
      if (cell.attribute != term.attribute) return {};
      s += Cp437Glyph(cell.code);
    }
    return s;
  }

  // Moves the cursor by the shortest of the motions the terminal state
  // allows. Every cell before the target on its row already shows `next`
  // (cells are painted in order), so a gap can be written over.
  void MoveTo(int row, int column) {
    if (term.cursorKnown && term.cursorRow == row && term.cursorColumn == column) return;
    std::string best = CursorPosition(row, column);
    auto consider = [&best](std::string candidate) {
      if (candidate.size() < best.size()) best = std::move(candidate);
    };
    if (term.cursorKnown) {
      if (row == term.cursorRow) {
        if (column == 0) consider("\r");
        if (column < term.cursorColumn) {
          consider(term.cursorColumn - column == 1 ? std::string("\b") : CsiCount(term.cursorColumn - column, 'D'));
        } else {
          consider(CsiCount(column - term.cursorColumn, 'C'));
          std::string rewrite = Rewrite(row, column);
          if (!rewrite.empty()) consider(std::move(rewrite));
        }
      } else if (row == term.cursorRow + 1 && column == 0) {
        consider("\r\n");  // the row below exists, so LF never scrolls here
      }
    }
    out += best;
    term.cursorKnown = true;
    term.cursorRow = row;
    term.cursorColumn = column;
  }

  // Terminal lines top..bottom move up by `lines`; the lines that come in
  // at the bottom are blank in the default colours.
  void ScrollLines(int top, int bottom, int lines) {
    BeginPainting();
    SetAttribute(kDefaultAttribute);
    out += "\x1b[";
    AppendNumber(out, top + 1);
    out += ';';
    AppendNumber(out, bottom + 1);
    out += 'r';
    out += CsiCount(lines, 'S');
    out += "\x1b[r";
    // Setting the region homes the cursor on DEC terminals; not counted on.
    term.cursorKnown = false;
  }

  void WriteCell(int row, int column, const Cell& cell) {
    BeginPainting();
    MoveTo(row, column);
    SetAttribute(cell.attribute);
    const bool lastColumn = column == terminalColumns - 1;
    if (lastColumn && !autowrapOff) {
      // The terminal's last column: with autowrap on, the next character
      // could wrap and scroll the terminal.
      out += "\x1b[?7l";
      autowrapOff = true;
    }
    out += Cp437Glyph(cell.code);
    if (lastColumn) {
      term.cursorKnown = false;  // terminals differ on where the cursor stays
    } else {
      ++term.cursorColumn;
    }
  }
};

// What a terminal line shows before the cells of a frame are written: a row
// of the last frame (an adapter row of `shown`) or a blank line (a cleared
// terminal, a line a scroll brought in).
constexpr int kBlankLine = -1;

// The lines' sources for a frame and the scrolls that give them.
struct ScrollPlan {
  int source[kVideoRows];
  struct {
    int top, bottom, lines;
  } scrolls[kMostScrollsAFrame];
  int count = 0;
};

// About the bytes it takes to turn the drawn columns of a terminal line
// showing `shown` row `source` (or a blank line) into `next` row `nextRow`:
// a byte a changed cell and a cursor move a run of them.
int LineDifference(const ScreenImage& next, int nextRow, const ScreenImage& shown, int source, int width) {
  const Cell* want = &next.At(nextRow, 0);
  static const Cell kBlank{};
  if (source != kBlankLine && std::equal(want, want + width, &shown.At(source, 0))) return 0;
  int bytes = 0;
  int sinceChange = kLongestRewrittenGap + 1;
  for (int c = 0; c < width; ++c) {
    if (LookSame(want[c], source == kBlankLine ? kBlank : shown.At(source, c))) {
      ++sinceChange;
      continue;
    }
    bytes += sinceChange > kLongestRewrittenGap ? 1 + kBytesToReachARun : 1 + sinceChange;
    sinceChange = 0;
  }
  return bytes;
}

// Finds scrolls of terminal lines that bring rows of `shown` to where `next`
// has them: greedily the scroll that saves the most bytes, while one saves
// enough. Without scrolls each line shows the row it showed.
ScrollPlan PlanScrolls(const ScreenImage& shown, int oldTop, const ScreenImage& next, int top, int height,
                       int width, bool mayScroll) {
  ScrollPlan plan;
  int cost[kVideoRows];
  int changed = 0;
  for (int r = 0; r < height; ++r) {
    plan.source[r] = r + oldTop;
    cost[r] = LineDifference(next, r + top, shown, plan.source[r], width);
    if (cost[r] != 0) ++changed;
  }
  if (!mayScroll || changed < 2) return plan;
  // difference[i][j]: next line i against the line that showed adapter row
  // oldTop + j; column `height` against a blank line.
  int difference[kVideoRows][kVideoRows + 1];
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < height; ++j) difference[i][j] = LineDifference(next, i + top, shown, j + oldTop, width);
    difference[i][height] = LineDifference(next, i + top, shown, kBlankLine, width);
  }
  auto differenceFrom = [&](int line, int source) {
    return difference[line][source == kBlankLine ? height : source - oldTop];
  };
  while (plan.count < kMostScrollsAFrame) {
    // Saved by blank lines coming in, as prefix sums over the lines.
    int blankSaved[kVideoRows + 1] = {0};
    for (int r = 0; r < height; ++r) blankSaved[r + 1] = blankSaved[r] + cost[r] - difference[r][height];
    int best = kBytesAScrollMustSave, bestTop = -1, bestBottom = -1, bestLines = 0;
    for (int lines = 1; lines < height; ++lines) {
      for (int t = 0; t + lines < height; ++t) {
        int moved = 0;  // saved on lines t..b-lines, which show the lines `lines` below them
        for (int b = t + lines; b < height; ++b) {
          const int r = b - lines;
          moved += cost[r] - differenceFrom(r, plan.source[r + lines]);
          const int saved = moved + blankSaved[b + 1] - blankSaved[r + 1];
          if (saved > best) {
            best = saved;
            bestTop = t;
            bestBottom = b;
            bestLines = lines;
          }
        }
      }
    }
    if (bestTop < 0) break;
    for (int r = bestTop; r <= bestBottom; ++r) {
      plan.source[r] = r + bestLines <= bestBottom ? plan.source[r + bestLines] : kBlankLine;
      cost[r] = differenceFrom(r, plan.source[r]);
    }
    plan.scrolls[plan.count++] = {bestTop, bestBottom, bestLines};
  }
  return plan;
}

// The viewport's top row for `rows` terminal rows: kept from the last frame
// while the cursor's row is in it, otherwise moved just far enough.
int ViewTop(int previousTop, int rows, int cursorRow) {
  int top = std::clamp(previousTop, 0, kVideoRows - rows);
  if (cursorRow < top) top = cursorRow;
  if (cursorRow >= top + rows) top = cursorRow - rows + 1;
  return top;
}

}  // namespace

std::string AttributeSgr(std::uint8_t attribute) {
  if (attribute == kDefaultAttribute) return "\x1b[0m";
  int params[4] = {0, ForegroundSgr(attribute), BackgroundSgr(attribute), 5};
  return Sgr(params, Blinks(attribute) ? 4 : 3);
}

std::string RenderFrame(const ScreenImage* shown, const ScreenImage& next,
                        const DisplayGeometry& geometry, TermTracker& tracker) {
  const int terminalColumns = std::max(geometry.columns, 1);
  const int width = std::min(terminalColumns, kVideoColumns);
  const int height = std::clamp(geometry.rows, 1, kVideoRows);
  const int cursorRow = std::min<int>(next.cursor.row, kVideoRows - 1);
  const int cursorColumn = std::min<int>(next.cursor.column, width - 1);

  const bool full = shown == nullptr || !tracker.geometryKnown || !(tracker.geometry == geometry);
  const int oldTop = full ? 0 : tracker.viewTop;
  const int top = ViewTop(tracker.viewTop, height, cursorRow);
  tracker.viewTop = top;
  tracker.geometry = geometry;
  tracker.geometryKnown = true;

  if (full) {
    // After a resize or with contents unknown, nothing the terminal was in
    // counts: every mode is stated again.
    tracker.cursorKnown = false;
    tracker.attributeKnown = false;
    tracker.visibilityKnown = false;
  }
  FrameWriter w{{}, tracker, next, top, width, terminalColumns};
  ScrollPlan plan;
  if (full) {
    // Clearing paints with the colours in force: make them the defaults, so
    // the cleared terminal shows blanks in attribute 07h.
    w.BeginPainting();
    w.SetAttribute(kDefaultAttribute);
    w.out += "\x1b[2J";
    std::fill_n(plan.source, height, kBlankLine);
  } else {
    // A scroll moves whole terminal lines: only when every column is drawn.
    plan = PlanScrolls(*shown, oldTop, next, top, height, width, terminalColumns <= kVideoColumns);
    for (int i = 0; i < plan.count; ++i) w.ScrollLines(plan.scrolls[i].top, plan.scrolls[i].bottom, plan.scrolls[i].lines);
  }
  static const Cell kBlank{};
  for (int row = 0; row < height; ++row) {
    const int source = plan.source[row];
    for (int column = 0; column < width; ++column) {
      const Cell& cell = next.At(row + top, column);
      if (!LookSame(cell, source == kBlankLine ? kBlank : shown->At(source, column))) w.WriteCell(row, column, cell);
    }
  }
  w.MoveTo(cursorRow - top, cursorColumn);
  if (w.autowrapOff) w.out += "\x1b[?7h";
  w.SetCursorShown(next.CursorVisible());
  return std::move(w.out);
}

std::string RenderHandBack(const CellPos& cursor, const TermTracker& tracker) {
  const int width = std::min(std::max(tracker.geometry.columns, 1), kVideoColumns);
  const int row = std::clamp(cursor.row - tracker.viewTop, 0, std::max(tracker.geometry.rows, 1) - 1);
  std::string bytes = CursorPosition(row, std::min<int>(cursor.column, width - 1));
  bytes += "\x1b[?25h\x1b[0m\x1b[?7h";
  return bytes;
}

}  // namespace dwv
