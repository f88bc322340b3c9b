// Descriptions that uploaders packed inside a folder of the archive: each
// of the two names is looked for on its own, a member at the root wins,
// else the shallowest in a folder, the first in archive order among equals;
// a candidate that cannot be written is passed over for the next. The
// archives are made by the real tools, members in the order given.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "archivers/archivers.h"
#include "extract_test_support.h"

namespace dwv::extracttest {
namespace {

// A shrunk ZIP: libarchive cannot decode the method, so the member in its
// folder is asked of the host unzip by its stored name.
Maker Shrunk() {
  return [](const ExtractPlace&, const std::vector<Member>& members, const std::string& path) {
    dostest::WriteBytes(path, ShrunkZip(members));
    return true;
  };
}

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"zip", "ZIP", cmd::PkunzipMain, {"-o"}, ByTool("zip", {"-q", "-X"})},
      {"zip_shrunk", "ZIP", cmd::PkunzipMain, {"-o"}, Shrunk()},
      {"arj", "ARJ", cmd::ArjMain, {"e", "-y"}, ByTool("arj", {"a", "-i", "-y"})},
      {"lzh", "LZH", cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}, ByTool("jlha", {"a"})},
      {"tar", "TAR", cmd::TarMain, {"-xf"}, ByTool("tar", {"--format=ustar", "-cf"})},
      {"tgz", "TGZ", cmd::TarMain, {"-xzf"}, ByTool("tar", {"--format=ustar", "-czf"})},
  };
  return formats;
}

const char kDiz[] = "FOLDERED 1.0 - packed in a folder\r\nSecond line\r\n";
const char kSdi[] = "Foldered, described the old way\r\n";

struct FolderCase {
  const char* what;
  std::vector<Member> members;  // in archive order
  std::map<std::string, std::string> left;
};

const std::vector<FolderCase>& Cases() {
  static const std::vector<FolderCase> cases = {
      {"only in a folder",
       {{"README.TXT", "read me"}, {"SUB/FILE_ID.DIZ", kDiz}, {"SUB/DESC.SDI", kSdi}},
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}},
      {"in a folder and at the root, the folder first",
       {{"SUB/FILE_ID.DIZ", "the folder's\r\n"}, {"FILE_ID.DIZ", kDiz}, {"SUB/DESC.SDI", kSdi}},
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}},
      {"two folders of one depth: the first in archive order",
       {{"ZED/FILE_ID.DIZ", kDiz}, {"ALPHA/FILE_ID.DIZ", "the second\r\n"}},
       {{"FILE_ID.DIZ", kDiz}}},
      {"a deeper folder first: the shallowest wins",
       {{"A/B/DESC.SDI", "too deep\r\n"}, {"C/DESC.SDI", kSdi}, {"D/DESC.SDI", "later\r\n"}},
       {{"DESC.SDI", kSdi}}},
      {"lower case in a folder", {{"docs/file_id.diz", kDiz}}, {{"FILE_ID.DIZ", kDiz}}},
  };
  return cases;
}

class ExtractFolders : public ::testing::TestWithParam<Format> {};

TEST_P(ExtractFolders, TakesTheRootElseTheShallowestFirstMember) {
  const Format& format = GetParam();
  for (const FolderCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    ExtractPlace place;
    const std::string name = std::string("FOLDERS.") + format.extension;
    ASSERT_TRUE(format.make(place, c.members, place.ArchivePath(name)));
    cmd::Args args = format.options;
    args.push_back("..\\" + name);
    args.push_back("FILE_ID.DIZ");
    args.push_back("DESC.SDI");
    EXPECT_EQ(format.run(args), 0);
    EXPECT_EQ(place.Left(), c.left);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractFolders, ::testing::ValuesIn(Formats()),
                         [](const ::testing::TestParamInfo<Format>& p) { return std::string(p.param.label); });

// A candidate the guard refuses (a link, a folder, a climbing name) is
// passed over for the next one; a climbing or absolute name never counts.
TEST(ExtractFolders, PassesOverACandidateThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::vector<WriterEntry> entries;
    std::map<std::string, std::string> left;
  };
  const std::vector<Case> cases = {
      {"a link in the shallower folder",
       {LinkEntry("A/FILE_ID.DIZ", WriterEntry::kSymlink, "/etc/passwd"), FileEntry("B/C/FILE_ID.DIZ", kDiz)},
       {{"FILE_ID.DIZ", kDiz}}},
      {"a folder of the name at the root",
       {LinkEntry("FILE_ID.DIZ", WriterEntry::kFolder, ""), FileEntry("X/FILE_ID.DIZ", kDiz)},
       {{"FILE_ID.DIZ", kDiz}}},
      {"climbing and absolute names",
       {FileEntry("../FILE_ID.DIZ", "up"), FileEntry("/tmp/FILE_ID.DIZ", "abs"), FileEntry("A/../FILE_ID.DIZ", "mid"),
        FileEntry("DEEP/ER/FILE_ID.DIZ", kDiz)},
       {{"FILE_ID.DIZ", kDiz}}},
      {"two root members of the name: the first",
       {FileEntry("FILE_ID.DIZ", kDiz), FileEntry("FILE_ID.DIZ", "the second\r\n")},
       {{"FILE_ID.DIZ", kDiz}}},
      {"a root link after a folder file keeps the folder file",
       {FileEntry("X/DESC.SDI", kSdi), LinkEntry("DESC.SDI", WriterEntry::kSymlink, "/etc/passwd")},
       {{"DESC.SDI", kSdi}}},
  };
  for (const int format : {ARCHIVE_FORMAT_ZIP, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (format == ARCHIVE_FORMAT_ZIP ? " (zip)" : " (tar)"));
      ExtractPlace place;
      dostest::WriteBytes(place.ArchivePath("GUARD.ZIP"), WriteWithLibarchive(format, c.entries));
      EXPECT_EQ(cmd::PkunzipMain({"-o", "..\\GUARD.ZIP", "FILE_ID.DIZ", "DESC.SDI"}), 0);
      EXPECT_EQ(place.Left(), c.left);
    }
  }
}

}  // namespace
}  // namespace dwv::extracttest
