// lsar's JSON listing as the reader takes it: the member index must be a
// whole number a member can have, and a \u escape exactly four hex digits,
// whatever else the text holds.
#include "formats/lsar_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dwv::cmd {
namespace {

// A listing of one member, as lsar writes it, with the index and the file
// name spelled as given.
std::string OneMember(const std::string& index, const std::string& name) {
  return "{\n  \"lsarFormatVersion\": 2,\n  \"lsarContents\": [\n    {\n      \"XADIndex\": " + index +
         ",\n      \"XADFileName\": \"" + name + "\",\n      \"XADFileSize\": 15\n    }\n  ],\n"
         "  \"lsarFormatName\": \"Zip\"\n}\n";
}

TEST(LsarListing, TakesOnlyAWholeIndexAMemberCanHave) {
  struct Case {
    const char* index;
    long taken;  // -1: the item is no entry
  };
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"2147483647", 2147483647},
      {"2147483648", -1},
      {"8990355555555555555555555555", -1},  // no long holds it
      {"1e300", -1},
      {"-1", -1},
      {"1.5", -1},
      {"nan", -1},
      {"-inf", -1},
  };
  for (const Case& c : cases) {
    std::vector<LsarEntry> entries;
    ASSERT_TRUE(ReadLsarListing(OneMember(c.index, "FILE_ID.DIZ"), entries)) << c.index;
    if (c.taken < 0) {
      EXPECT_TRUE(entries.empty()) << c.index;
    } else {
      ASSERT_EQ(entries.size(), 1u) << c.index;
      EXPECT_EQ(entries[0].index, c.taken);
      EXPECT_EQ(entries[0].name, "FILE_ID.DIZ");
    }
  }
}

TEST(LsarListing, AUnicodeEscapeIsExactlyFourHexDigits) {
  struct Case {
    const char* spelled;
    bool read;
    const char* name;
  };
  const Case cases[] = {
      {"\\u0046ILE_ID.DIZ", true, "FILE_ID.DIZ"},
      {"caf\\u00E9.txt", true, "caf\xC3\xA9.txt"},
      {"\\u2591", true, "\xE2\x96\x91"},
      {"\\ud83d\\ude00", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate halves stay marks
      {"\\u-FFF", false, ""},  // as a negative number it would wrap past U+10FFFF
      {"\\u 0x1", false, ""},
      {"\\u+041", false, ""},
      {"\\u00G0", false, ""},
      {"\\u004", false, ""},
  };
  for (const Case& c : cases) {
    std::vector<LsarEntry> entries;
    const bool read = ReadLsarListing(OneMember("0", c.spelled), entries);
    EXPECT_EQ(read, c.read) << c.spelled;
    if (!c.read) {
      EXPECT_TRUE(entries.empty()) << c.spelled;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << c.spelled;
    EXPECT_EQ(entries[0].name, c.name) << c.spelled;
  }
}

}  // namespace
}  // namespace dwv::cmd
