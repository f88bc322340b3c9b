/*
 * Replays terminal output onto a ReplayTerminal, which holds the grid, cursor, colours, counters
 * and unread bytes that the functions here share. Replay joins new bytes to those left over and
 * calls Step until nothing is left or only the beginning of an item. Step carries out single
 * controls itself, passes a finished CSI sequence to ControlSequence and a decoded glyph to Print.
 * Wrapping, line feeds and SU all scroll through ScrollRegionUp. Input that is not understood is
 * noted in errors and consumed, so the replay goes on behind it.
 */
#include "pc/ecma48_replay.h"

#include <algorithm>
#include <map>

#include "codepage/cp437.h"

namespace dwv {

namespace {

// DOS colour number of an ANSI colour number: red is 1 in ANSI and 4 on the PC.
constexpr int kDosFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Built on the first call and kept. The transparent std::less<> lets callers look up a string_view
// without making a string.
const std::map<std::string, int, std::less<>>& GlyphCodes() {
  static const std::map<std::string, int, std::less<>> codes = [] {
    std::map<std::string, int, std::less<>> m;
    // Counting down makes the lowest code win when several codes share a glyph, since the last
    // assignment stays.
    for (int code = 255; code >= 0; --code) m[std::string(Cp437Glyph(static_cast<std::uint8_t>(code)))] = code;
    m[" "] = ' ';
    return m;
  }();
  return codes;
}

// Bit 7 is blink, bits 4 to 6 the background, bits 0 to 3 the foreground. After SGR 5;33;44 the
// colours are 6 and 1, so the attribute is 0x80 | 0x10 | 0x06 = 0x96. Print uses this cell too and
// only puts in the code.
ReplayCell CurrentBlank(const ReplayTerminal& t) {
  ReplayCell cell;
  cell.defaultForeground = t.foreground < 0;
  cell.defaultBackground = t.background < 0;
  const int fg = t.foreground < 0 ? 7 : t.foreground;
  const int bg = t.background < 0 ? 0 : t.background;
  cell.attribute = static_cast<std::uint8_t>((t.blink ? 0x80 : 0) | (bg << 4) | fg);
  return cell;
}

// Lines regionTop..regionBottom move up by `lines`; blank lines in the
// colours in force come in at the bottom.
void ScrollRegionUp(ReplayTerminal& t, int lines) {
  const int height = t.regionBottom - t.regionTop + 1;
  // Without the cap a large SU count would start the move beyond the region. At the full height
  // nothing moves and every line is blanked.
  lines = std::min(lines, height);
  const auto line = [&t](int r) { return t.cells.begin() + r * t.columns; };
  std::move(line(t.regionTop + lines), line(t.regionBottom + 1), line(t.regionTop));
  std::fill(line(t.regionBottom + 1 - lines), line(t.regionBottom + 1), CurrentBlank(t));
}

// At the region's bottom line LF scrolls the region; below it the cursor
// moves down until the terminal's last line.
void LineFeed(ReplayTerminal& t) {
  // The column stays as it is; Print sets it to 0 itself before a wrap.
  if (t.row == t.regionBottom) {
    ++t.scrolls;
    ScrollRegionUp(t, 1);
  } else if (t.row + 1 < t.rows) {
    ++t.row;
  }
}

void Print(ReplayTerminal& t, int code) {
  if (t.cursorVisible) ++t.printedWithCursorShown;
  ReplayCell cell = CurrentBlank(t);
  cell.code = static_cast<std::uint8_t>(code);
  t.At(t.row, t.column) = cell;
  // With autowrap off the cursor stays in the last column, so the next character overwrites this
  // one.
  if (t.column + 1 < t.columns) {
    ++t.column;
  } else if (t.autowrap) {
    t.column = 0;
    LineFeed(t);
  }
}

void SelectGraphicRendition(ReplayTerminal& t, const std::vector<int>& params) {
  ++t.graphicRenditions;
  // Parameters act in order, and an unknown one does not stop the rest: 1;31 records "SGR 1" and
  // still sets the foreground to 4.
  for (int p : params) {
    if (p == 0) {
      t.foreground = t.background = -1;
      t.blink = false;
    } else if (p == 5) {
      t.blink = true;
    } else if (p == 25) {
      t.blink = false;
    } else if (p >= 30 && p <= 37) {
      t.foreground = kDosFromAnsi[p - 30];
    } else if (p >= 90 && p <= 97) {
      t.foreground = kDosFromAnsi[p - 90] + 8;
    } else if (p == 39) {
      t.foreground = -1;
    } else if (p >= 40 && p <= 47) {
      t.background = kDosFromAnsi[p - 40];
    } else if (p == 49) {
      t.background = -1;
    } else {
      t.errors.push_back("SGR " + std::to_string(p));
    }
  }
}

void ControlSequence(ReplayTerminal& t, bool privateMode, const std::vector<int>& params, char final) {
  // A parameter that is missing or 0 takes the fallback, so CSI H and CSI 0;0H both go to the top
  // left.
  auto param = [&params](std::size_t i, int fallback) {
    return i < params.size() && params[i] > 0 ? params[i] : fallback;
  };
  const std::string name = std::string(privateMode ? "?" : "") + final;
  if (privateMode) {
    const bool set = final == 'h';
    if ((final == 'h' || final == 'l') && params.size() == 1 && params[0] == 25) {
      t.cursorVisible = set;
    } else if ((final == 'h' || final == 'l') && params.size() == 1 && params[0] == 7) {
      t.autowrap = set;
    } else {
      t.errors.push_back("CSI " + name);
    }
    return;
  }
  switch (final) {
    case 'H':
      ++t.cursorPositions;
      t.row = std::clamp(param(0, 1) - 1, 0, t.rows - 1);
      t.column = std::clamp(param(1, 1) - 1, 0, t.columns - 1);
      break;
    case 'A': t.row = std::max(t.row - param(0, 1), 0); break;
    case 'B': t.row = std::min(t.row + param(0, 1), t.rows - 1); break;
    case 'C': t.column = std::min(t.column + param(0, 1), t.columns - 1); break;
    case 'D': t.column = std::max(t.column - param(0, 1), 0); break;
    case 'J':
      if (params.size() == 1 && params[0] == 2) {
        ++t.erasures;
        // Clears the whole grid whatever the scroll region, and leaves the cursor where it is.
        std::fill(t.cells.begin(), t.cells.end(), CurrentBlank(t));
      } else {
        t.errors.push_back("ED other than 2");
      }
      break;
    case 'm': SelectGraphicRendition(t, params.empty() ? std::vector<int>{0} : params); break;
    case 'r': {
      // DECSTBM: a region of at least two lines, else the sequence is
      // ignored; a valid one homes the cursor.
      const int top = param(0, 1) - 1;
      const int bottom = std::min(param(1, t.rows), t.rows) - 1;
      // On 25 lines, 3;99 becomes 2..24 and a bare CSI r the full screen, while 5;5 gives top =
      // bottom = 4 and is refused with region and cursor untouched.
      if (params.size() > 2 || top >= bottom) {
        t.errors.push_back("DECSTBM " + std::to_string(top + 1) + ";" + std::to_string(bottom + 1));
        break;
      }
      t.regionTop = top;
      t.regionBottom = bottom;
      t.row = 0;
      t.column = 0;
      break;
    }
    case 'S':
      ++t.scrollUps;
      ScrollRegionUp(t, param(0, 1));
      break;
    default: t.errors.push_back("CSI " + name);
  }
}

// Consumes one complete item at the start of `s`; returns its length, or 0
// when `s` holds only the beginning of one.
std::size_t Step(ReplayTerminal& t, std::string_view s) {
  // Needs at least one byte in `s`, which Replay's loop condition ensures.
  const auto byte = static_cast<unsigned char>(s[0]);
  switch (byte) {
    case '\r': t.column = 0; return 1;
    case '\n': LineFeed(t); return 1;
    case '\b': t.column = std::max(t.column - 1, 0); return 1;
    case '\a': ++t.bells; return 1;
    default: break;
  }
  if (byte == 0x1b) {
    if (s.size() < 2) return 0;
    if (s[1] != '[') {
      t.errors.push_back("ESC " + std::string(1, s[1]));
      return 2;
    }
    std::size_t i = 2;
    const bool privateMode = i < s.size() && s[i] == '?';
    if (privateMode) ++i;
    std::vector<int> params;
    bool inNumber = false;
    for (; i < s.size(); ++i) {
      const char ch = s[i];
      if (ch >= '0' && ch <= '9') {
        if (!inNumber) params.push_back(0);
        inNumber = true;
        params.back() = params.back() * 10 + (ch - '0');
      } else if (ch == ';') {
        // A separator with no digits before it stands for a 0: 5;;7 gives {5, 0, 7}.
        if (!inNumber) params.push_back(0);
        inNumber = false;
      } else if (ch >= 0x40 && ch <= 0x7e) {
        ControlSequence(t, privateMode, params, ch);
        return i + 1;
      } else {
        t.errors.push_back("bad byte in CSI");
        return i + 1;
      }
    }
    // Nothing in the terminal has changed yet, so the sequence can be parsed again from its ESC
    // once more bytes are there.
    return 0;
  }
  if (byte < 0x20 || byte == 0x7f) {
    t.errors.push_back("control byte " + std::to_string(byte));
    return 1;
  }
  // The lead byte gives the UTF-8 length, 3 for 0xE2. A stray continuation byte counts as one, so
  // it is reported and passed over.
  const std::size_t length = byte < 0x80 ? 1 : byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
  if (s.size() < length) return 0;
  const auto& codes = GlyphCodes();
  const auto found = codes.find(s.substr(0, length));
  if (found == codes.end()) {
    t.errors.push_back("no CP437 glyph: " + std::string(s.substr(0, length)));
    Print(t, '?');
  } else {
    Print(t, found->second);
  }
  return length;
}

}  // namespace

int Cp437FromGlyph(std::string_view utf8) {
  const auto& codes = GlyphCodes();
  const auto found = codes.find(utf8);
  return found == codes.end() ? -1 : found->second;
}

ReplayTerminal MakeReplayTerminal(int columns, int rows) {
  ReplayTerminal t;
  t.columns = columns;
  t.rows = rows;
  // The member's default of 24 fits only a terminal of 25 lines.
  t.regionBottom = rows - 1;
  t.cells.assign(static_cast<std::size_t>(columns * rows), ReplayCell{});
  return t;
}

void Replay(ReplayTerminal& term, std::string_view bytes) {
  term.pending.append(bytes);
  // `rest` points into `pending`, so `pending` must not change until the loop is done; the last
  // line copies the remainder before assigning it.
  std::string_view rest = term.pending;
  while (!rest.empty()) {
    const std::size_t used = Step(term, rest);
    if (used == 0) break;
    rest.remove_prefix(used);
  }
  term.pending = std::string(rest);
}

}  // namespace dwv
