// The size cap: a description member of 100 MB gives a file of exactly
// 1 MiB, its first bytes, and the stand-in ends normally.

#include <gtest/gtest.h>

#include "extract_test_support.h"
#include "interpreter/archivers.h"
#include "interpreter/member_guard.h"

namespace dwv::extracttest {
namespace {

TEST(ExtractCap, AHugeDescriptionIsCutAtOneMebibyte) {
  ExtractPlace place;
  const std::string zip = RepeatedByteZip("FILE_ID.DIZ", 100ull * 1000 * 1000, 'D');
  ASSERT_FALSE(zip.empty());
  ASSERT_LT(zip.size(), 1u << 20);  // the fixture itself stays small
  dostest::WriteBytes(place.ArchivePath("HUGE.ZIP"), zip);
  EXPECT_EQ(cmd::PkunzipMain({"-o", "..\\HUGE.ZIP", "FILE_ID.DIZ", "DESC.SDI"}), 0);
  const auto left = place.Left();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left.count("FILE_ID.DIZ"), 1u);
  EXPECT_EQ(left.at("FILE_ID.DIZ"), std::string(cmd::kMemberCap, 'D'));
}

}  // namespace
}  // namespace dwv::extracttest
