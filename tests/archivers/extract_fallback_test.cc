// The host archivers take over exactly where libarchive, or our own ARC
// reader, cannot read the format or the method: without them on PATH those
// members give nothing (and a line saying so), with them the description
// arrives; a host run leaves no scratch folder behind.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "extract_test_support.h"
#include "archivers/archivers.h"

namespace dwv::extracttest {
namespace {

const char kDiz[] = "Described by an old archiver\r\n";

using StandInMain = int (*)(const cmd::Args&);

struct FallbackCase {
  const char* what;
  std::string bytes;
  const char* fileName;
  StandInMain run;
  cmd::Args options;
};

std::vector<FallbackCase> Cases() {
  const std::vector<Member> members = {{"FILE_ID.DIZ", kDiz}};
  return {
      {"shrunk ZIP member (unzip)", ShrunkZip(members), "OLD.ZIP", cmd::PkunzipMain, {"-o"}},
      {"PMarc member in LZH (unar)",
       Level0Lzh(members, "-pm0-"),
       "OLD.LZH",
       cmd::LhaMain,
       {"e", "/m1", "/c0", "/n2", "/s0"}},
      {"Spark member in ARC (nomarch)", SparkMemberArc(members), "OLD.ARC", cmd::PkunpakMain, {"-r"}},
      {"Spark member in PAK (unar)", SparkMemberArc(members), "OLD.PAK", cmd::PakMain, {"e", "/WA"}},
      {"ZOO (unar)", StoredZoo(members), "OLD.ZOO", cmd::ZooMain, {"xSO"}},
  };
}

TEST(ExtractFallback, OnlyTheHostArchiverGivesWhatLibarchiveCannotRead) {
  for (const FallbackCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    cmd::Args args = c.options;
    args.push_back(std::string("..\\") + c.fileName);
    args.push_back("FILE_ID.DIZ");
    {
      ExtractPlace place;
      dostest::WriteBytes(place.ArchivePath(c.fileName), c.bytes);
      const dostest::EnvGuard noTools("PATH", place.src);  // an empty folder
      c.run(args);
      EXPECT_TRUE(place.Left().empty());
    }
    {
      ExtractPlace place;
      dostest::WriteBytes(place.ArchivePath(c.fileName), c.bytes);
      EXPECT_EQ(c.run(args), 0);
      EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", kDiz}}));
    }
  }
}

// A host run goes on in a scratch folder inside the current directory;
// whatever the run leaves there (here a second member and a folder) goes
// with it, and files already in the directory stay.
TEST(ExtractFallback, TakesOverOnlyTheNamedFileAndCleansUp) {
  ExtractPlace place;
  dostest::WriteBytes(place.ArchivePath("OLD.ZOO"),
                      StoredZoo({{"README.TXT", "other"}, {"DESC.SDI", "old style\r\n"}, {"FILE_ID.DIZ", kDiz}}));
  dostest::WriteBytes(place.work + "/KEEP.ME", "mine");
  EXPECT_EQ(cmd::ZooMain({"xSO", "..\\OLD.ZOO", "FILE_ID.DIZ", "DESC.SDI"}), 0);
  EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{
                              {"FILE_ID.DIZ", kDiz}, {"DESC.SDI", "old style\r\n"}, {"KEEP.ME", "mine"}}));
}

}  // namespace
}  // namespace dwv::extracttest
