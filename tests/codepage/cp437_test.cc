/*
 * Checks Cp437Glyph in two passes: a sweep over all 256 codes tests properties of the whole table,
 * and a list of single codes pins known glyphs. Both use DecodeOne, a strict decoder kept in the
 * test, so a malformed table entry shows up as -1. The sweep would miss two glyphs swapped with
 * each other; the list catches that for the codes it names.
 */
#include "codepage/cp437.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace dwv {
namespace {

// Decodes one UTF-8 scalar value spanning all of `s`; -1 when `s` is not
// exactly one well-formed, shortest-form encoding.
long DecodeOne(std::string_view s) {
  if (s.empty()) return -1;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length;
  long value;
  if (lead < 0x80) { length = 1; value = lead; }
  else if ((lead & 0xe0) == 0xc0) { length = 2; value = lead & 0x1f; }
  else if ((lead & 0xf0) == 0xe0) { length = 3; value = lead & 0x0f; }
  else if ((lead & 0xf8) == 0xf0) { length = 4; value = lead & 0x07; }
  else return -1;
  if (s.size() != length) return -1;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[i]);
    if ((next & 0xc0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3f);
  }
  // Smallest value that needs each length, indexed by length. C0 80 has length 2 and decodes to 0,
  // below 0x80, so it is refused as overlong.
  constexpr long kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return -1;
  return value;
}

TEST(Cp437, EveryCodeIsOnePrintableCharacterAndOnlyTheBlanksShareOne) {
  std::map<std::string_view, int> firstCode;
  for (int code = 0; code < 256; ++code) {
    const std::string_view glyph = Cp437Glyph(static_cast<std::uint8_t>(code));
    const long value = DecodeOne(glyph);
    ASSERT_GE(value, 0) << "code " << code;
    // Nothing a terminal would act on: no C0, DEL or C1 control.
    EXPECT_FALSE(value < 0x20 || (value >= 0x7f && value < 0xa0)) << "code " << code;
    const bool blank = code == 0 || code == 32 || code == 255;
    EXPECT_EQ(glyph == " ", blank) << "code " << code;
    if (!blank) {
      const auto [it, fresh] = firstCode.emplace(glyph, code);
      EXPECT_TRUE(fresh) << "codes " << it->second << " and " << code << " share " << glyph;
    }
  }
  // 256 codes less the three blanks 0, 32 and 255 leave 253 distinct glyphs.
  EXPECT_EQ(firstCode.size(), 253u);
}

TEST(Cp437, GlyphsOfTheControlCodesLettersAndBlocks) {
  const struct {
    int code;
    const char* glyph;
  } cases[] = {
      {1, "☺"},   {3, "♥"},   {7, "•"},   {9, "○"},   {10, "◙"},  {13, "♪"},  {16, "►"},
      {27, "←"},  {31, "▼"},  {65, "A"},  {92, "\\"}, {126, "~"}, {127, "⌂"}, {128, "Ç"},
      {158, "₧"}, {169, "⌐"}, {176, "░"}, {177, "▒"}, {178, "▓"}, {179, "│"}, {196, "─"},
      {201, "╔"}, {206, "╬"}, {219, "█"}, {223, "▀"}, {225, "ß"}, {227, "π"}, {230, "µ"},
      {248, "°"}, {249, "∙"}, {250, "·"}, {254, "■"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(c.code)), c.glyph) << "code " << c.code;
  // Compares with a number instead of a source literal: E2 96 80 gives 2, then 0x96, then 0x2580.
  EXPECT_EQ(DecodeOne(Cp437Glyph(223)), 0x2580);
  EXPECT_EQ(DecodeOne(Cp437Glyph(219)), 0x2588);
}

}  // namespace
}  // namespace dwv
