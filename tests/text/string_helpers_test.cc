/*
 * Checks the case mapping and the padding, trimming and byte-moving helpers on single-byte text,
 * with character codes written as numbers. The upper-case map is state shared by the whole
 * process: UpperChar and UpperText read it for codes from 128 up, while codes below 128 and the
 * lower-casing functions do not depend on it. Tests that install another map therefore run in a
 * fixture that puts the built-in one back. Expected values come from literal tables, and sweeps
 * over the codes confirm that the rest stay unchanged.
 */
#include "text/string_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "dos/country_case.h"

namespace dwv {
namespace {

// Going through unsigned char gives the same byte whether plain char is signed or not.
char C(unsigned code) { return static_cast<char>(static_cast<unsigned char>(code)); }
// Without the cast a signed char holding 130 would be -126 and widen to a huge unsigned value,
// useless for comparing or as an index.
unsigned Code(char c) { return static_cast<unsigned char>(c); }

// Restores the built-in case map after each test, whatever a test installed.
class StringHelpers : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT ends the test body early, so an installed map cannot leak into
  // the next test.
  void TearDown() override { UseBuiltInCaseMap(); }
};

TEST_F(StringHelpers, UpperTextMapsSmallLettersOnly) {
  struct Case {
    std::string in, out;
  };
  // The signs "@[`{" sit directly beside the letter ranges and catch an off-by-one bound. The
  // embedded zero byte shows that the stored length, not a terminator, ends the text.
  const Case cases[] = {
      {"", ""},
      {"file_id.diz", "FILE_ID.DIZ"},
      {"c:\\pcb\\files\\x-1_2.zip", "C:\\PCB\\FILES\\X-1_2.ZIP"},
      {"AZaz@[`{~", "AZAZ@[`{~"},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperText(Str255(c.in)).Str(), c.out) << c.in;
}

TEST_F(StringHelpers, BuiltInTableMapsNationalLetters) {
  struct Case {
    unsigned in, out;
  };
  // Some letters have a capital of their own (129 gives 154), others fall back to the plain letter
  // (130 gives 69, "E").
  const Case cases[] = {
      {128, 128}, {129, 154}, {130, 69},  {131, 65},  {132, 142}, {133, 65},  {134, 143},
      {135, 128}, {136, 69},  {137, 69},  {138, 69},  {139, 73},  {140, 73},  {141, 73},
      {142, 142}, {143, 143}, {144, 144}, {145, 146}, {146, 146}, {147, 79},  {148, 153},
      {149, 79},  {150, 85},  {151, 85},  {152, 89},  {153, 153}, {154, 154}, {155, 155},
      {159, 159}, {160, 65},  {161, 73},  {162, 79},  {163, 85},  {164, 165}, {165, 165},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(UpperChar(C(c.in))), c.out) << c.in;
  for (unsigned code = 166; code <= 255; ++code) EXPECT_EQ(Code(UpperChar(C(code))), code) << code;
  // Every code below 128 except the small letters stays.
  for (unsigned code = 0; code < 128; ++code) {
    const unsigned expected = (code >= 'a' && code <= 'z') ? code - 32 : code;
    EXPECT_EQ(Code(UpperChar(C(code))), expected) << code;
  }
}

TEST_F(StringHelpers, UpperTextUsesTheCaseMapForNationalLetters) {
  const Str255 text(std::string{C(130), 't', C(164), C(152), C(201)});
  EXPECT_EQ(UpperText(text).Str(), (std::string{'E', 'T', C(165), 'Y', C(201)}));
}

// A stand-in for an operating-system case map: records every code it sees.
std::array<int, 256> seenByMap{};
// Flipping the lowest bit changes every code, so a result that went through this map differs from
// its input: 128 gives 129.
char RecordingCaseMap(char c) {
  ++seenByMap[Code(c)];
  return C(Code(c) ^ 0x01);
}

TEST_F(StringHelpers, InstalledCaseMapSeesEveryHighCodeAndNoLowCode) {
  // The counts are global and outlive a test, and the exact counts checked below need a start from
  // zero.
  seenByMap.fill(0);
  InstallCaseMap(&RecordingCaseMap);
  for (unsigned code = 0; code <= 255; ++code) {
    const unsigned got = Code(UpperChar(C(code)));
    if (code >= 128) {
      EXPECT_EQ(got, code ^ 0x01) << code;  // also above 165, where the built-in table stops
    } else {
      EXPECT_EQ(got, (code >= 'a' && code <= 'z') ? code - 32 : code) << code;
    }
  }
  for (unsigned code = 0; code <= 255; ++code) EXPECT_EQ(seenByMap[code], code >= 128 ? 1 : 0) << code;
  // LowerChar never consults the case map.
  EXPECT_EQ(Code(LowerChar(C(128))), 135u);
  // Still the one call from the loop above. Had LowerChar asked the map, 128 would have given 129
  // and a second call.
  EXPECT_EQ(seenByMap[128], 1);
}

TEST_F(StringHelpers, SelectTakesTheCountryMapAndBuiltInRestoresTheTable) {
  // Starting from a different map proves that SelectCaseMap replaces what is installed.
  InstallCaseMap(&RecordingCaseMap);
  EXPECT_EQ(CurrentCaseMap(), &RecordingCaseMap);
  SelectCaseMap();
  EXPECT_EQ(CurrentCaseMap(), &DosCountryUpperCase);
  // The country map folds every code as the built-in table does, so options
  // and file names upper-case alike.
  for (unsigned code = 0; code <= 255; ++code) {
    EXPECT_EQ(Code(UpperChar(C(code))), Code(DosUpperChar(C(code)))) << code;
    if (code >= 128) {
      EXPECT_EQ(Code(DosCountryUpperCase(C(code))), Code(BuiltInUpperCase(C(code)))) << code;
    }
  }
  EXPECT_EQ(Code(UpperChar(C(130))), 69u);
  InstallCaseMap(&RecordingCaseMap);
  UseBuiltInCaseMap();
  EXPECT_EQ(Code(UpperChar(C(164))), 165u);
}

TEST_F(StringHelpers, LowerCharUsesOnlyTheBuiltInLowerTable) {
  struct Case {
    unsigned in, out;
  };
  // Lowering is not the inverse of raising: 144 gives 130 here, but UpperChar turns 130 into 69.
  const Case changed[] = {{128, 135}, {142, 132}, {143, 134}, {144, 130},
                          {146, 145}, {153, 148}, {154, 129}, {165, 164}};
  for (const Case& c : changed) EXPECT_EQ(Code(LowerChar(C(c.in))), c.out) << c.in;
  for (unsigned code = 0; code <= 255; ++code) {
    bool inTable = false;
    for (const Case& c : changed) inTable = inTable || c.in == code;
    if (inTable) continue;
    const unsigned expected = (code >= 'A' && code <= 'Z') ? code + 32 : code;
    EXPECT_EQ(Code(LowerChar(C(code))), expected) << code;
  }
  EXPECT_EQ(LowerText("FILE_ID.DIZ 123").Str(), "file_id.diz 123");
  EXPECT_EQ(LowerText(Str255(std::string{C(154), C(165), C(200)})).Str(), (std::string{C(129), C(164), C(200)}));
}

TEST_F(StringHelpers, PadWithFillsToTheWidthAndNeverShortens) {
  struct Case {
    std::string in;
    char fill;
    std::uint8_t width;
    std::string out;
  };
  // A width is at most 255, which is also the longest text a Str255 holds, so padding cannot
  // overflow. Text longer than the width comes back whole: 14 characters at width 12 stay 14.
  const Case cases[] = {
      {"", C(223), 80, std::string(80, C(223))},
      {"", ' ', 31, std::string(31, ' ')},
      {"DESC.SDI", ' ', 12, "DESC.SDI    "},
      {"FILE_ID.DIZ!", ' ', 12, "FILE_ID.DIZ!"},
      {"LONGERNAME.ZIP", ' ', 12, "LONGERNAME.ZIP"},
      {"ABC", '.', 0, "ABC"},
      {"", '.', 0, ""},
      {"x", '-', 255, "x" + std::string(254, '-')},
      {std::string(255, 'y'), '-', 255, std::string(255, 'y')},
  };
  for (const Case& c : cases) EXPECT_EQ(PadWith(Str255(c.in), c.fill, c.width).Str(), c.out) << c.in;
  EXPECT_EQ(PadBlanks("DESC.SDI", 12).Str(), "DESC.SDI    ");
  EXPECT_EQ(PadBlanks("", 31).Str(), std::string(31, ' '));
  EXPECT_EQ(PadBlanks("ABCDEFGHIJKLM", 12).Str(), "ABCDEFGHIJKLM");
  EXPECT_EQ(PadBlanks("A", 0).Str(), "A");
}

TEST_F(StringHelpers, TrimTextDropsOnlyOuterCodesUpTo32) {
  struct Case {
    std::string in, out;
  };
  // Zero bytes and control codes count as blanks. Codes 127 and 255 must stay, which needs an
  // unsigned comparison: as a signed char 255 is -1 and would be trimmed.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\r\n\x1a \t", ""},
      {std::string("\0\0", 2), ""},
      {"  two  words  ", "two  words"},
      {"\tline\r\n", "line"},
      {"a\tb", "a\tb"},
      {std::string{C(255), 'x', ' '}, std::string{C(255), 'x'}},
      {std::string{' ', 'x', C(255)}, std::string{'x', C(255)}},
      {std::string{C(127), ' ', C(176)}, std::string{C(127), ' ', C(176)}},
      {" !", "!"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimText(Str255(c.in)).Str(), c.out) << c.in;
}

TEST_F(StringHelpers, MoveBytesCopiesOverlappingRangesInBothDirections) {
  struct Case {
    int from, to;
    std::uint16_t count;
    std::string out;
  };
  // In the first case a forward copy would read bytes it had already overwritten and give
  // "abababahij".
  const Case cases[] = {
      {0, 2, 5, "ababcdehij"},  // destination above the source: copied backwards
      {2, 0, 5, "cdefgfghij"},  // destination below the source: copied forwards
      {3, 3, 4, "abcdefghij"},
      {0, 5, 5, "abcdeabcde"},
      {0, 1, 0, "abcdefghij"},
  };
  for (const Case& c : cases) {
    std::string buffer = "abcdefghij";
    MoveBytes(buffer.data() + c.from, buffer.data() + c.to, c.count);
    EXPECT_EQ(buffer, c.out) << c.from << "->" << c.to;
  }
  // A count of 0 touches nothing, not even through an invalid pointer.
  MoveBytes(nullptr, nullptr, 0);
  std::array<unsigned char, 300> big{};
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i);
  // Source and destination share 216 bytes, and the last byte written is at 295, inside the 300. A
  // count cut to 8 bits would turn 256 into 0 and move nothing.
  MoveBytes(big.data(), big.data() + 40, 256);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(big[40 + i], static_cast<unsigned char>(i)) << i;
}

}  // namespace
}  // namespace dwv
