#include "codepage/host_codepage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "codepage/cp437.h"

namespace dwv {
namespace {

std::string Byte(unsigned code) { return std::string(1, static_cast<char>(code)); }

TEST(HostCodePage, EveryHighCodeRoundTripsThroughItsOwnCharacter) {
  std::set<char32_t> characters;
  for (unsigned code = 128; code <= 255; ++code) {
    const std::string dos = Byte(code);
    const std::string host = Cp437ToHost(dos);
    EXPECT_EQ(host, Cp437ToUtf8(dos)) << code;
    EXPECT_TRUE(IsValidUtf8(host)) << code;
    EXPECT_GE(host.size(), 2u) << code;
    std::string back;
    EXPECT_TRUE(HostToCp437(host, back)) << code;
    EXPECT_EQ(back, dos) << code;
    // The character is the one the screen draws for the code (255, the
    // no-break space, is drawn as a plain blank).
    if (code != 255) {
      EXPECT_EQ(host, Cp437Glyph(static_cast<std::uint8_t>(code))) << code;
    }
    const char32_t character = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_GE(character, 0xA0u) << code;
    characters.insert(character);
  }
  EXPECT_EQ(characters.size(), 128u);  // no two codes share a character
  EXPECT_EQ(Cp437ToHost(Byte(255)), "\xC2\xA0");
}

TEST(HostCodePage, KnownCharactersOfTheUpperHalf) {
  struct Case {
    unsigned code;
    const char* utf8;
  };
  const Case cases[] = {
      {0x80, "Ç"}, {0x81, "ü"}, {0x82, "é"}, {0x8E, "Ä"}, {0x90, "É"}, {0x99, "Ö"}, {0x9A, "Ü"},
      {0x9E, "₧"}, {0xA4, "ñ"}, {0xA5, "Ñ"}, {0xB0, "░"}, {0xB3, "│"}, {0xC9, "╔"}, {0xCD, "═"},
      {0xBB, "╗"}, {0xDB, "█"}, {0xE0, "α"}, {0xE1, "ß"}, {0xE6, "µ"}, {0xEA, "Ω"}, {0xF9, "∙"},
      {0xFA, "·"}, {0xFB, "√"}, {0xFD, "²"}, {0xFE, "■"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToHost(Byte(c.code)), c.utf8) << c.code;
    EXPECT_EQ(HostToCp437(c.utf8), Byte(c.code)) << c.code;
  }
}

TEST(HostCodePage, AsciiStaysAsciiBothWays) {
  std::string ascii;
  for (unsigned code = 0; code < 128; ++code) ascii.push_back(static_cast<char>(code));
  EXPECT_EQ(Cp437ToHost(ascii), ascii);
  std::string out;
  EXPECT_TRUE(HostToCp437(ascii, out));
  EXPECT_EQ(out, ascii);
  // The PC's pictures for control codes are no way to write them.
  EXPECT_FALSE(HostToCp437("\xE2\x98\xBA", out));  // ☺, drawn for code 1
  EXPECT_FALSE(HostToCp437("\xE2\x8C\x82", out));  // ⌂, drawn for code 127
}

TEST(HostCodePage, TextsAreConvertedAsAWhole) {
  struct Case {
    std::string host;
    std::string dos;
  };
  const Case cases[] = {
      {"/srv/bbs/B\xC3\xBC" "cher", "/srv/bbs/B\x81" "cher"},
      {"CAF\xC3\x89.TXT", "CAF\x90.TXT"},
      {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.TXT", "\xC9\xCD\xBB.TXT"},
      {"na\xC3\xAFve \xC2\xBD \xCF\x80", "na\x8Bve \xAB \xE3"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(HostToCp437(c.host, out)) << c.host;
    EXPECT_EQ(out, c.dos) << c.host;
    EXPECT_EQ(Cp437ToHost(c.dos), c.host) << c.host;
  }
}

TEST(HostCodePage, BytesThatAreNotUtf8PassAsTheyAre) {
  const std::string cases[] = {
      "B\x81" "cher",          // a raw CP437 name
      "\x80",                  // a lone continuation byte
      "\xC3",                  // a sequence cut short
      "\xC3\xA9\xE2\x82",      // good, then cut short: the whole text passes
      "\xC0\x80",              // an overlong zero
      "\xE0\x80\xAF",          // an overlong slash
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // above U+10FFFF
      "\xF8\x88\x80\x80\x80",  // a five-byte form
      "\xFF\xFE",
  };
  for (const std::string& host : cases) {
    EXPECT_FALSE(IsValidUtf8(host)) << host;
    std::string out = "unchanged";
    EXPECT_TRUE(HostToCp437(host, out)) << host;
    EXPECT_EQ(out, host);
  }
}

TEST(HostCodePage, ACharacterCp437LacksIsReportedAndLeftUnconverted) {
  const std::string cases[] = {
      "\xE2\x82\xAC" "uro.txt",         // €
      "\xE6\x97\xA5\xE6\x9C\xAC",       // 日本
      "caf\xC3\xA9 \xE2\x82\xAC",       // é is held, € is not
      "\xF0\x9F\x98\x80",               // an emoji
      "\xC5\x93",                       // œ
  };
  for (const std::string& host : cases) {
    EXPECT_TRUE(IsValidUtf8(host)) << host;
    std::string out;
    EXPECT_FALSE(HostToCp437(host, out)) << host;
    EXPECT_EQ(out, host);
    EXPECT_EQ(HostToCp437(host), host);
    // Such text goes out as it came in: a program in a folder of such a
    // name can still be run.
    EXPECT_EQ(Cp437ToHost(host), host);
  }
  std::uint8_t code = 0;
  EXPECT_FALSE(UnicodeToCp437(0x20AC, code));
  EXPECT_TRUE(UnicodeToCp437(0x00E9, code));
  EXPECT_EQ(code, 0x82);
}

TEST(HostCodePage, DosTextComesBackFromTheHostUnchanged) {
  // CP437 texts whose bytes happen to form UTF-8, with and without a
  // character CP437 lacks (E2 82 AC is "Γé¼" in CP437 and "€" in UTF-8).
  const std::string cases[] = {
      "\xC3\x89.ZIP",                 // ├ë
      "\xE2\x82\xAC.ZIP",             // Γé¼
      "\xE2\x82\xAC\xC3\x89.ZIP",     // Γé¼├ë
      "\xC3\x89\x90.ZIP",             // ├ëÉ: not UTF-8 as a whole
      "CAF\x90.TXT",
      "C:\\FILES\\B\x9A" "CHER\\",
  };
  for (const std::string& dos : cases) {
    std::string back;
    HostToCp437(Cp437ToHost(dos), back);
    EXPECT_EQ(back, dos);
  }
  // Where the text holds no character CP437 lacks, each byte is converted.
  EXPECT_EQ(Cp437ToHost("\xC3\x89.ZIP"), "\xE2\x94\x9C\xC3\xAB.ZIP");
  EXPECT_EQ(Cp437ToUtf8("\xE2\x82\xAC"), "\xCE\x93\xC3\xA9\xC2\xBC");
}

TEST(HostCodePage, CharactersEncodeToTheirUtf8BytesAndDecodeBack) {
  const struct {
    char32_t character;
    std::string bytes;
  } cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x2591, "\xE2\x96\x91"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.character));
    char bytes[4];
    const std::size_t length = EncodeUtf8(c.character, bytes);
    EXPECT_EQ(std::string(bytes, length), c.bytes);
    char32_t back = 0;
    EXPECT_EQ(DecodeUtf8At(c.bytes, 0, back), c.bytes.size());
    EXPECT_EQ(back, c.character);
  }
}

}  // namespace
}  // namespace dwv
