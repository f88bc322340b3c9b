// The size cap: a description member of 100 MB gives a file of at most
// 1 MiB, its first bytes up to its last line end within the cap (all of the
// cap when it has none), and the stand-in ends normally.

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

// A description of lines past the cap is cut after its last whole line
// within the cap, through the in-process readers and through a host tool.
TEST(ExtractCap, ADescriptionOfLinesIsCutAtItsLastLineEndWithinTheCap) {
  std::string text;
  for (int i = 0; text.size() <= cmd::kMemberCap + 4096; ++i) {
    text += "Line " + std::to_string(i) + " of a description that runs on\r\n";
  }
  const std::size_t lineEnd = text.rfind("\r\n", cmd::kMemberCap - 2) + 2;
  ASSERT_LT(lineEnd, cmd::kMemberCap);
  const std::string expected = text.substr(0, lineEnd);
  {
    SCOPED_TRACE("zip");
    ExtractPlace place;
    place.Loose({{"FILE_ID.DIZ", text}});
    ASSERT_TRUE(RunTool("zip", {"-q", "-X", place.ArchivePath("LINES.ZIP"), "FILE_ID.DIZ"}, place.src));
    EXPECT_EQ(cmd::PkunzipMain({"-o", "..\\LINES.ZIP", "FILE_ID.DIZ"}), 0);
    EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", expected}}));
  }
  {
    SCOPED_TRACE("arc through our own reader");
    ExtractPlace place;
    place.Loose({{"FILE_ID.DIZ", text}});
    ASSERT_TRUE(RunTool("arc", {"a", place.ArchivePath("LINES.ARC"), "FILE_ID.DIZ"}, place.src));
    const dostest::EnvGuard noTools("PATH", place.src);  // no host archiver there
    EXPECT_EQ(cmd::PkunpakMain({"-r", "..\\LINES.ARC", "FILE_ID.DIZ"}), 0);
    EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", expected}}));
  }
  {
    SCOPED_TRACE("zoo through unar");
    ExtractPlace place;
    dostest::WriteBytes(place.ArchivePath("LINES.ZOO"), StoredZoo({{"FILE_ID.DIZ", text}}));
    cmd::ZooMain({"xSO", "..\\LINES.ZOO", "FILE_ID.DIZ"});
    EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", expected}}));
  }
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
