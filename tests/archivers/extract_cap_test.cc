// The size cap: a description member of 100 MB gives a file of exactly
// 1 MiB, its first bytes, and the stand-in ends normally.

#include <gtest/gtest.h>

#include "extract_test_support.h"
#include "archivers/archivers.h"
#include "archivers/host_extract.h"
#include "archivers/member_guard.h"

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

namespace dwv::extracttest {
namespace {

// A host archiver writes under a file size limit: a member over the cap
// comes out cut to 1 MiB, one past the limit gives nothing at all.
TEST(ExtractCap, AHostArchiverMemberIsCutOrRefusedPastTheLimit) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {2u << 20, cmd::kMemberCap},
      {static_cast<std::size_t>(cmd::kHostFileLimit) + 4096, 0},
  };
  for (const auto& [size, expected] : cases) {
    SCOPED_TRACE(size);
    ExtractPlace place;
    dostest::WriteBytes(place.ArchivePath("BIG.ZOO"), StoredZoo({{"FILE_ID.DIZ", std::string(size, 'z')}}));
    cmd::ZooMain({"xSO", "..\\BIG.ZOO", "FILE_ID.DIZ"});
    const auto left = place.Left();
    if (expected == 0) {
      EXPECT_TRUE(left.empty());
    } else {
      ASSERT_EQ(left.count("FILE_ID.DIZ"), 1u);
      EXPECT_EQ(left.at("FILE_ID.DIZ"), std::string(expected, 'z'));
      EXPECT_EQ(left.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace dwv::extracttest
