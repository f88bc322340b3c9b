// Every extraction stand-in on archives of its format, made by the real
// archiver where one is installed here and from the format's layout where
// none is: the description files come out, under the names asked for,
// whatever case they are stored in, and nothing else is left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "extract_test_support.h"
#include "archivers/archivers.h"

namespace dwv::extracttest {
namespace {

Maker ByWriter(std::string (*write)(const std::vector<Member>&)) {
  return [write](const ExtractPlace&, const std::vector<Member>& members, const std::string& path) {
    dostest::WriteBytes(path, write(members));
    return true;
  };
}

std::string Lz4Lzh(const std::vector<Member>& members) { return Level0Lzh(members, "-lz4-"); }
// PMarc's stored method in an LZH header: libarchive does not decode it,
// so the stand-in hands it to the host unar.
std::string Pm0Lzh(const std::vector<Member>& members) { return Level0Lzh(members, "-pm0-"); }
std::string Lh0Lzh(const std::vector<Member>& members) { return Level0Lzh(members, "-lh0-"); }

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"zip", "ZIP", cmd::PkunzipMain, {"-o"}, ByTool("zip", {"-q", "-X"})},
      {"zip_shrunk", "ZIP", cmd::PkunzipMain, {"-o"}, ByWriter(ShrunkZip)},
      {"arj", "ARJ", cmd::ArjMain, {"e", "-y"}, ByTool("arj", {"a", "-i", "-y"})},
      {"lzh_jlha", "LZH", cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}, ByTool("jlha", {"a"})},
      {"lzh_lh0", "LZH", cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}, ByWriter(Lh0Lzh)},
      {"lzh_lz4", "LZH", cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}, ByWriter(Lz4Lzh)},
      {"lzh_pm0", "LZH", cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}, ByWriter(Pm0Lzh)},
      {"arc", "ARC", cmd::PkunpakMain, {"-r"}, ByTool("arc", {"a"})},
      {"arc_stored", "ARC", cmd::PkunpakMain, {"-r"}, ByWriter(StoredArc)},
      {"pak", "PAK", cmd::PakMain, {"e", "/WA"}, ByTool("arc", {"a"})},
      {"zoo", "ZOO", cmd::ZooMain, {"xSO"}, ByWriter(StoredZoo)},
  };
  return formats;
}

const char kDiz[] = "DEMO 1.0 - a demo program\r\nSecond line of it\r\n";
const char kSdi[] = "Demo, described the old way\r\n";

// What the archive holds and what must be left in the current directory.
struct DescriptionCase {
  const char* what;
  std::vector<Member> members;
  std::map<std::string, std::string> left;
};

const std::vector<DescriptionCase>& Cases() {
  static const std::vector<DescriptionCase> cases = {
      {"FILE_ID.DIZ only", {{"README.TXT", "read me"}, {"FILE_ID.DIZ", kDiz}}, {{"FILE_ID.DIZ", kDiz}}},
      {"DESC.SDI only", {{"DESC.SDI", kSdi}, {"DEMO.EXE", "MZ binary"}}, {{"DESC.SDI", kSdi}}},
      {"both", {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}, {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}},
      {"neither", {{"README.TXT", "read me"}}, {}},
      {"stored in lower case",
       {{"file_id.diz", kDiz}, {"desc.sdi", kSdi}},
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}},
  };
  return cases;
}

class ExtractFormat : public ::testing::TestWithParam<Format> {};

TEST_P(ExtractFormat, GivesTheDescriptionFilesUnderTheNamesAskedFor) {
  const Format& format = GetParam();
  for (const DescriptionCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    ExtractPlace place;
    const std::string name = std::string("DEMO.") + format.extension;
    ASSERT_TRUE(format.make(place, c.members, place.ArchivePath(name)));
    cmd::Args args = format.options;
    args.push_back("..\\" + name);
    args.push_back("FILE_ID.DIZ");
    args.push_back("DESC.SDI");
    const int status = format.run(args);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(place.Left(), c.left);
  }
}

TEST_P(ExtractFormat, ExtractsNothingWithoutNamesOrWithCutNames) {
  const Format& format = GetParam();
  const std::vector<Member> members = {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}, {"FILE_ID.D", "cut"}};
  const std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>> nameLists = {
      {{}, {}},
      {{"FILE_ID.DIZ"}, {{"FILE_ID.DIZ", kDiz}}},
      {{"FILE_ID.DIZ", "DES"}, {{"FILE_ID.DIZ", kDiz}}},
      {{"FILE_ID.D"}, {{"FILE_ID.D", "cut"}}},
  };
  for (const auto& [names, left] : nameLists) {
    SCOPED_TRACE(testing::PrintToString(names));
    ExtractPlace place;
    const std::string name = std::string("DEMO.") + format.extension;
    ASSERT_TRUE(format.make(place, members, place.ArchivePath(name)));
    cmd::Args args = format.options;
    args.push_back("..\\" + name);
    args.insert(args.end(), names.begin(), names.end());
    EXPECT_EQ(format.run(args), 0);
    EXPECT_EQ(place.Left(), left);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractFormat, ::testing::ValuesIn(Formats()),
                         [](const ::testing::TestParamInfo<Format>& p) { return std::string(p.param.label); });

// Each stand-in takes only its own command line.
TEST(ExtractCommandLine, RefusesAnyOtherForm) {
  const std::vector<std::pair<int (*)(const cmd::Args&), cmd::Args>> refused = {
      {cmd::PkunzipMain, {}},
      {cmd::PkunzipMain, {"-O", "A.ZIP", "FILE_ID.DIZ"}},
      {cmd::PkunzipMain, {"-d", "A.ZIP"}},
      {cmd::ArjMain, {"x", "-y", "A.ARJ"}},
      {cmd::ArjMain, {"e", "A.ARJ"}},
      {cmd::ArjMain, {"e", "-y"}},
      {cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "A.LZH"}},
      {cmd::LhaMain, {"x", "/m1", "/c0", "/n2", "/s0", "A.LZH"}},
      {cmd::PakMain, {"e", "/wa", "A.PAK"}},
      {cmd::PkunpakMain, {"-x", "A.ARC"}},
      {cmd::ZooMain, {"xso", "A.ZOO"}},
      {cmd::ZooMain, {"x", "A.ZOO"}},
  };
  for (const auto& [run, args] : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run(args), cmd::kBadCommandLine);
  }
}

// The archive path as the program gives it: upper case whatever the host
// spelling, `..\` or a drive, a name that held blanks as one word.
TEST(ExtractCommandLine, FindsTheArchiveByItsDosPath) {
  ExtractPlace place;
  const std::string zip = WriteWithLibarchive(ARCHIVE_FORMAT_ZIP, {FileEntry("FILE_ID.DIZ", kDiz)});
  ::mkdir((place.root.path + "/Files").c_str(), 0755);
  dostest::WriteBytes(place.root.path + "/Files/demo.zip", zip);
  dostest::WriteBytes(place.root.path + "/Files/my file.zip", zip);
  const dostest::EnvGuard drive("DWV_DRIVE_F", place.root.path);
  for (const char* path :
       {"..\\FILES\\DEMO.ZIP", "../FILES/DEMO.ZIP", "F:\\FILES\\DEMO.ZIP", "..\\FILES\\MY FILE.ZIP"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(cmd::PkunzipMain({"-o", path, "FILE_ID.DIZ", "DESC.SDI"}), 0);
    EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", kDiz}}));
    ::unlink("FILE_ID.DIZ");
  }
  // A host archiver gets the same archive, blanks and all.
  dostest::WriteBytes(place.root.path + "/Files/-my old.zoo", StoredZoo({{"FILE_ID.DIZ", kDiz}}));
  EXPECT_EQ(cmd::ZooMain({"xSO", "..\\FILES\\-MY OLD.ZOO", "FILE_ID.DIZ", "DESC.SDI"}), 0);
  EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", kDiz}}));
}

// A file of the name already in the current directory, in whatever case,
// is overwritten rather than joined by a second spelling.
TEST(ExtractCommandLine, OverwritesAFileOfTheNameInAnyCase) {
  ExtractPlace place;
  dostest::WriteBytes(place.ArchivePath("DEMO.ZIP"),
                      WriteWithLibarchive(ARCHIVE_FORMAT_ZIP, {FileEntry("FILE_ID.DIZ", kDiz)}));
  dostest::WriteBytes(place.work + "/file_id.diz", "an older, longer description\r\n");
  EXPECT_EQ(cmd::PkunzipMain({"-o", "..\\DEMO.ZIP", "FILE_ID.DIZ"}), 0);
  EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"file_id.diz", kDiz}}));
}

TEST(ExtractCommandLine, AMissingArchiveEndsWithAFailure) {
  ExtractPlace place;
  EXPECT_EQ(cmd::PkunzipMain({"-o", "..\\NOSUCH.ZIP", "FILE_ID.DIZ"}), 1);
  EXPECT_EQ(cmd::ZooMain({"xSO", "..", "FILE_ID.DIZ"}), 1);  // a folder is no archive
  EXPECT_TRUE(place.Left().empty());
}

}  // namespace
}  // namespace dwv::extracttest
