#include "codepage/cp437.h"

#include <array>
#include <cstddef>

#include "codepage/cp437_upper_half.h"
#include "codepage/host_codepage.h"

namespace dwv {

namespace {

// The lower half row by row, 16 codes a line.
constexpr std::array<std::string_view, 128> kLowerHalf = {
    // 0x00: blank, then the pictures of the control codes
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    // 0x20: printable ASCII
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
};

// A glyph's UTF-8 bytes, held in the table itself.
struct Glyph {
  char bytes[4] = {};
  std::uint8_t size = 0;
};

// The lower half as written above; the upper half made of the characters
// the host boundary converts to (0xFF, the no-break space, drawn as a plain
// blank).
constexpr std::array<Glyph, 256> MakeGlyphs() {
  std::array<Glyph, 256> glyphs{};
  for (std::size_t code = 0; code < kLowerHalf.size(); ++code) {
    Glyph& glyph = glyphs[code];
    for (const char byte : kLowerHalf[code]) glyph.bytes[glyph.size++] = byte;
  }
  for (std::size_t code = 128; code < glyphs.size(); ++code) {
    const char32_t character = code == 0xFF ? U' ' : kCp437UpperHalf[code - 128];
    glyphs[code].size = static_cast<std::uint8_t>(EncodeUtf8(character, glyphs[code].bytes));
  }
  return glyphs;
}

constexpr std::array<Glyph, 256> kGlyphs = MakeGlyphs();

constexpr bool EveryCodeHasAGlyph() {
  for (const Glyph& glyph : kGlyphs)
    if (glyph.size == 0 || glyph.size > 3) return false;
  return true;
}
static_assert(EveryCodeHasAGlyph(), "a code of the table has no glyph of one to three bytes");

}  // namespace

std::string_view Cp437Glyph(std::uint8_t code) { return {kGlyphs[code].bytes, kGlyphs[code].size}; }

}  // namespace dwv
