#include "dos/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "support/env_guard.h"

namespace dwv {
namespace {

using testsupport::EnvGuard;

// The block's entry for `name`, or "(none)".
std::string EntryOf(const std::string& name) {
  const std::string key = name + "=";
  for (const char* const* entry = EnvironmentBlock(); *entry != nullptr; ++entry) {
    if (std::string(*entry).compare(0, key.size(), key) == 0) return *entry;
  }
  return "(none)";
}

TEST(DosEnvironment, ValuesArriveInCp437) {
  struct Case {
    std::string value;
    std::string inBlock;
  };
  const Case cases[] = {
      {"C:\\DWV\\DWVCMD", "C:\\DWV\\DWVCMD"},
      {"/srv/bbs/B\xC3\xBC" "cher", "/srv/bbs/B\x81" "cher"},        // UTF-8 is converted
      {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\xC9\xCD\xBB"},
      {"/srv/bbs/B\x81" "cher", "/srv/bbs/B\x81" "cher"},            // not UTF-8: as it is
      {"/opt/\xE6\x97\xA5/dwvcmd", "/opt/\xE6\x97\xA5/dwvcmd"},       // 日 has no CP437 code: as it is
  };
  for (const Case& c : cases) {
    EnvGuard set("DWV_CODEPAGE_TEST", c.value);
    EXPECT_EQ(EntryOf("DWV_CODEPAGE_TEST"), "DWV_CODEPAGE_TEST=" + c.inBlock) << c.value;
  }
  // A variable set or removed later is seen by the next look at the block.
  EXPECT_EQ(EntryOf("DWV_CODEPAGE_TEST"), "(none)");
}

}  // namespace
}  // namespace dwv
