// The short way the formatter takes for the listing's own masks gives what
// the general formatter gives for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/format_mask.h"

namespace dwv {
namespace {

TEST(FormatPlainField, ListingMasksGiveWhatTheGeneralFormatterGives) {
  const char* const masks[] = {"#########  ", "@@", "@@@@", "#", "@", "###x", "@@ days", "##########"};
  const std::int32_t values[] = {0, 1, 7, 9, 10, 99, 100, 1992, 2107, 99999, 999999999, 1000000000, 2147483647};
  for (const char* mask : masks) {
    for (std::int32_t value : values) {
      // The general formatter, with the end marker FormatMaskedLong adds.
      Str255 general = FormatMasked(Str255(std::string(mask) + "."), static_cast<double>(value));
      general.Truncate(general.Size() - 1);
      EXPECT_EQ(FormatMaskedLong(mask, value).Str(), general.Str()) << mask << " " << value;
    }
  }
  // Spot checks of the results themselves.
  EXPECT_EQ(FormatMaskedLong("#########  ", 0).Str(), "        0  ");
  EXPECT_EQ(FormatMaskedLong("#########  ", 1000000000).Str(), "*********  ");
  EXPECT_EQ(FormatMaskedLong("@@", 3).Str(), "03");
  EXPECT_EQ(FormatMaskedLong("@@", 100).Str(), "**");
}

}  // namespace
}  // namespace dwv
