/*
 * Pins down how the bounded text type cuts: construction, assignment and joining keep the leading
 * characters that fit and drop the rest without reporting it. The length does not depend on the
 * content, so a zero byte counts like any other.
 */
#include "runtime/short_string.h"

#include <gtest/gtest.h>

#include <string>

namespace dwv {
namespace {

TEST(ShortString, ConstructingFromALongerTextKeepsTheFirstMaxCharacters) {
  const ShortString<8> name("ABCDEFGHIJK");
  EXPECT_EQ(name.Size(), 8u);
  EXPECT_EQ(name.Str(), "ABCDEFGH");
  const Str255 full(std::string(300, 'x'));
  EXPECT_EQ(full.Size(), 255u);
  const ShortString<12> fromShort(Str255("FILE_ID.DIZ.BAK"));
  EXPECT_EQ(fromShort.Str(), "FILE_ID.DIZ.");
}

TEST(ShortString, AssigningCutsAndAShorterTextReplacesTheOldLength) {
  ShortString<8> s("12345678");
  s.Assign("ab");
  EXPECT_EQ(s.Str(), "ab");
  s = Str255("this is far too long");
  EXPECT_EQ(s.Str(), "this is ");
  s.Assign("");
  EXPECT_TRUE(s.Empty());
}

TEST(ShortString, JoiningKeepsAtMostTheFirst255Characters) {
  const Str255 a(std::string(200, 'a'));
  const ShortString<79> b(std::string(79, 'b'));
  // 200 + 79 = 279 characters, so only the first 55 of `b` still fit.
  const Str255 joined = a + b;
  EXPECT_EQ(joined.Size(), 255u);
  EXPECT_EQ(joined.Str(), std::string(200, 'a') + std::string(55, 'b'));
  EXPECT_EQ(("x" + ShortString<8>("yz")).Str(), "xyz");
  EXPECT_EQ((ShortString<8>("DWV") + "TEMP").Str(), "DWVTEMP");
  // The joined text is a Str255: storing it in a smaller text cuts again.
  const ShortString<8> narrow = ShortString<8>("DIR") + "WEAVE.TXT";
  EXPECT_EQ(narrow.Str(), "DIRWEAVE");
}

TEST(ShortString, PushStopsAt255AndTruncateOnlyShortens) {
  Str255 s(std::string(254, '-'));
  s.Push('A');
  // 'A' was the 255th character, so this one is dropped and index 254 keeps 'A'.
  s.Push('B');
  EXPECT_EQ(s.Size(), 255u);
  EXPECT_EQ(s[254], 'A');
  s.Truncate(300);
  EXPECT_EQ(s.Size(), 255u);
  s.Truncate(3);
  EXPECT_EQ(s.Str(), "---");
}

TEST(ShortString, HoldsAll256CodesAndReportsThemUnsigned) {
  Str255 s;
  s.Push('\0');
  // 223 and 255 are negative where char is signed; Code must still report them as 0 to 255.
  s.Push(static_cast<char>(223));
  s.Push(static_cast<char>(255));
  EXPECT_EQ(s.Size(), 3u);
  EXPECT_EQ(s.Code(0), 0u);
  EXPECT_EQ(s.Code(1), 223u);
  EXPECT_EQ(s.Code(2), 255u);
}

}  // namespace
}  // namespace dwv
