// The extraction stand-ins on self-extracting programs, each given the
// command line of the archive inside: a ZIP self-extractor (Info-ZIP's
// unzipsfx stub with the archive behind it, offsets mended by zip -A), an
// ARJ one made by arj itself (-je) and one of a DOS stub with an arj
// archive behind it, and LHA ones of a DOS stub with a jlha archive behind
// it, the stub small and large.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archivers/archivers.h"
#include "extract_test_support.h"
#include "support/sfx_bytes.h"

namespace dwv::extracttest {
namespace {

using StandInMain = int (*)(const cmd::Args&);

const std::string kDiz = "SFXTOOL 1.0 - unpacks itself\r\n";

// Makes the self-extractor at `path`; false (with a test failure) when a
// tool is missing or fails.
using SfxMaker = std::function<bool(const ExtractPlace&, const std::string& path)>;

bool LooseFiles(const ExtractPlace& place) {
  place.Loose({{"README.TXT", "read me\r\n"}, {"FILE_ID.DIZ", kDiz}});
  return true;
}

SfxMaker StubAnd(std::size_t stubSize, const std::string& program, const std::vector<std::string>& before) {
  return [=](const ExtractPlace& place, const std::string& path) {
    LooseFiles(place);
    const std::string archive = place.root.path + "/INNER.BIN";
    std::vector<std::string> args = before;
    args.push_back(archive);
    args.push_back("README.TXT");
    args.push_back("FILE_ID.DIZ");
    if (!RunTool(program, args, place.src)) return false;
    // arj adds ".ARJ" to a name without its extension.
    std::string inner = dostest::ReadBytes(archive);
    if (inner.empty()) inner = dostest::ReadBytes(archive + ".arj");
    if (inner.empty()) inner = dostest::ReadBytes(archive + ".ARJ");
    EXPECT_FALSE(inner.empty()) << program << " wrote nothing";
    dostest::WriteBytes(path, testsupport::MzStub(stubSize) + inner);
    return !inner.empty();
  };
}

bool ZipSelfExtractor(const ExtractPlace& place, const std::string& path) {
  LooseFiles(place);
  const std::string stub = e2e::FindProgram("unzipsfx");
  if (stub.empty()) {
    ADD_FAILURE() << "unzipsfx is not installed (scripts/setup installs unzip)";
    return false;
  }
  const std::string zip = place.root.path + "/INNER.ZIP";
  if (!RunTool("zip", {"-q", "-X", zip, "README.TXT", "FILE_ID.DIZ"}, place.src)) return false;
  dostest::WriteBytes(path, dostest::ReadBytes(stub) + dostest::ReadBytes(zip));
  return RunTool("zip", {"-q", "-A", path}, place.src);
}

bool ArjMadeSelfExtractor(const ExtractPlace& place, const std::string& path) {
  LooseFiles(place);
  return RunTool("arj", {"a", "-je", "-y", path, "README.TXT", "FILE_ID.DIZ"}, place.src);
}

struct SfxCase {
  const char* what;
  SfxMaker make;
  StandInMain run;
  cmd::Args options;
};

TEST(ExtractSelfExtractor, EachStandInReadsTheSelfExtractorOfItsType) {
  const SfxCase cases[] = {
      {"ZIP: unzipsfx + zip -A", ZipSelfExtractor, cmd::PkunzipMain, {"-o"}},
      {"ZIP: DOS stub + zip", StubAnd(6000, "zip", {"-q", "-X"}), cmd::PkunzipMain, {"-o"}},
      {"ARJ: made by arj -je", ArjMadeSelfExtractor, cmd::ArjMain, {"e", "-y"}},
      {"ARJ: DOS stub + arj", StubAnd(14000, "arj", {"a", "-y"}), cmd::ArjMain, {"e", "-y"}},
      {"LHA: small DOS stub + jlha", StubAnd(2048, "jlha", {"a"}), cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}},
      {"LHA: 40 KiB DOS stub + jlha", StubAnd(40000, "jlha", {"a"}), cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}},
  };
  for (const SfxCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExtractPlace place;
    ASSERT_TRUE(c.make(place, place.ArchivePath("SFX.EXE")));
    cmd::Args args = c.options;
    for (const char* word : {"..\\SFX.EXE", "FILE_ID.DIZ", "DESC.SDI"}) args.push_back(word);
    EXPECT_EQ(c.run(args), 0);
    EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", kDiz}}));
  }
}

// A program with no archive inside gives nothing, whichever stand-in is
// asked.
TEST(ExtractSelfExtractor, APlainProgramGivesNothing) {
  for (const auto& [run, options] : std::vector<std::pair<StandInMain, cmd::Args>>{
           {cmd::PkunzipMain, {"-o"}}, {cmd::ArjMain, {"e", "-y"}}, {cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}}}) {
    ExtractPlace place;
    dostest::WriteBytes(place.ArchivePath("PLAIN.EXE"), testsupport::MzStub(20000));
    cmd::Args args = options;
    for (const char* word : {"..\\PLAIN.EXE", "FILE_ID.DIZ", "DESC.SDI"}) args.push_back(word);
    EXPECT_EQ(run(args), 1);
    EXPECT_TRUE(place.Left().empty());
  }
}

}  // namespace
}  // namespace dwv::extracttest
