// pkunpak and pak read ARC and PAK archives themselves: with no host
// archiver on PATH, every method arc writes gives the descriptions as
// nomarch and arc unpack them, the first member of a name wins, and a
// member that cannot be read here (damaged, cut, a method not decoded) goes
// to the host archiver as before, which gives what it can.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archivers/archivers.h"
#include "extract_test_support.h"

namespace dwv::extracttest {
namespace {

std::string FixturePath(const std::string& name) {
  return std::string(DWV_SOURCE_DIR) + "/tests/archivers/fixtures/" + name;
}

// What arc unpacks of a member (it ends each with a form feed).
std::string ByArc(const std::string& archive, const std::string& member) {
  e2e::RunOptions options;
  options.args = {"p", archive, member};
  const e2e::RunResult run = e2e::RunProgram("arc", options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  if (run.out.empty() || run.out.back() != '\f') {
    ADD_FAILURE() << "arc p gave " << run.out;
    return {};
  }
  return run.out.substr(0, run.out.size() - 1);
}

struct OldStandIn {
  const char* label;
  const char* extension;
  int (*run)(const cmd::Args&);
  cmd::Args options;
};

const OldStandIn kStandIns[] = {
    {"PKUNPAK", "ARC", cmd::PkunpakMain, {"-r"}},
    {"PAK", "PAK", cmd::PakMain, {"e", "/WA"}},
};

cmd::Args CommandLine(const OldStandIn& standIn, const std::string& file) {
  cmd::Args args = standIn.options;
  args.push_back("..\\" + file);
  args.push_back("FILE_ID.DIZ");
  args.push_back("DESC.SDI");
  return args;
}

TEST(ExtractArc, EveryMethodGivesTheDescriptionsWithoutAHostArchiver) {
  for (const char* fixture : {"STORED.ARC", "PACKED.ARC", "SQUEEZED.ARC", "CRUNCH5.ARC", "CRUNCH6.ARC",
                              "CRUNCH7.ARC", "CRUNCHED.ARC", "SQUASHED.ARC"}) {
    const std::map<std::string, std::string> expected = {
        {"FILE_ID.DIZ", ByArc(FixturePath(fixture), "FILE_ID.DIZ")},
        {"DESC.SDI", ByArc(FixturePath(fixture), "DESC.SDI")},
    };
    for (const OldStandIn& standIn : kStandIns) {
      SCOPED_TRACE(std::string(fixture) + " " + standIn.label);
      ExtractPlace place;
      const std::string file = std::string("DEMO.") + standIn.extension;
      dostest::WriteBytes(place.ArchivePath(file), dostest::ReadBytes(FixturePath(fixture)));
      const dostest::EnvGuard noTools("PATH", place.src);  // an empty folder
      int status = -1;
      EXPECT_EQ(Printed(place, standIn.run, CommandLine(standIn, file), status),
                std::string(standIn.label) + ": ..\\" + file +
                    "\n"
                    "  Extracting: FILE_ID.DIZ\n"
                    "  Extracting: DESC.SDI\n");
      EXPECT_EQ(status, 0);
      EXPECT_EQ(place.Left(), expected);
    }
  }
}

// The member that counts for a name: the first of it at the root, in any
// case; a name in a folder never counts (ARC keeps none, and neither
// nomarch nor unar gave one).
TEST(ExtractArc, TheFirstMemberOfTheNameAtTheRootWins) {
  struct Case {
    const char* what;
    std::string bytes;
    std::map<std::string, std::string> left;
  };
  std::string badFirst = StoredArc({{"FILE_ID.DIZ", "spoilt\r\n"}, {"FILE_ID.DIZ", "sound\r\n"}});
  badFirst[badFirst.find("spoilt")] = 'S';  // the CRC-16 no longer matches
  const Case cases[] = {
      {"two of the name", StoredArc({{"FILE_ID.DIZ", "first\r\n"}, {"FILE_ID.DIZ", "second\r\n"}}),
       {{"FILE_ID.DIZ", "first\r\n"}}},
      {"stored in lower case", StoredArc({{"desc.sdi", "lower\r\n"}, {"DESC.SDI", "upper\r\n"}}),
       {{"DESC.SDI", "lower\r\n"}}},
      {"names with folders", StoredArc({{"DIR\\DESC.SDI", "in\r\n"}, {"D/FILE_ID.DIZ", "in\r\n"}}), {}},
      {"the first damaged", badFirst, {{"FILE_ID.DIZ", "sound\r\n"}}},
  };
  for (const Case& c : cases) {
    for (const OldStandIn& standIn : kStandIns) {
      SCOPED_TRACE(std::string(c.what) + " " + standIn.label);
      ExtractPlace place;
      const std::string file = std::string("RULES.") + standIn.extension;
      dostest::WriteBytes(place.ArchivePath(file), c.bytes);
      const dostest::EnvGuard noTools("PATH", place.src);
      EXPECT_EQ(standIn.run(CommandLine(standIn, file)), 0);
      EXPECT_EQ(place.Left(), c.left);
    }
  }
}

// The crunched fixture with FILE_ID.DIZ (after DESC.SDI) spoilt: the
// members before it still come out; it gives nothing, here or through the
// host archiver, which is asked for it as it was before.
TEST(ExtractArc, ADamagedMemberGivesNothingAndTheHostArchiverIsAskedForIt) {
  const std::string fixture = dostest::ReadBytes(FixturePath("CRUNCHED.ARC"));
  const std::size_t header = fixture.find("FILE_ID.DIZ") - 2;
  ASSERT_LT(header, fixture.size());
  std::string badCrc = fixture;
  badCrc[header + 23] = static_cast<char>(badCrc[header + 23] ^ 0x01);
  std::string crushed = fixture;
  crushed[header + 1] = 10;  // PAK's crushing, which is not decoded here
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"bad CRC", badCrc, "CRC error"},
      {"cut short", fixture.substr(0, fixture.size() - 40), "archive cut short"},
      {"crushed", crushed, "packing method not known"},
  };
  const std::map<std::string, std::string> descOnly = {{"DESC.SDI", ByArc(FixturePath("CRUNCHED.ARC"), "DESC.SDI")}};
  for (const Case& c : cases) {
    for (const OldStandIn& standIn : kStandIns) {
      const std::string tool = standIn.run == cmd::PakMain ? "unar" : "nomarch";
      SCOPED_TRACE(std::string(c.what) + " " + standIn.label);
      const std::string file = std::string("BAD.") + standIn.extension;
      const std::string named = std::string(standIn.label) + ": ..\\" + file + "\n";
      {
        ExtractPlace place;
        dostest::WriteBytes(place.ArchivePath(file), c.bytes);
        const dostest::EnvGuard noTools("PATH", place.src);
        int status = -1;
        EXPECT_EQ(Printed(place, standIn.run, CommandLine(standIn, file), status),
                  named + "  This archive needs " + tool + ", which is not installed\n  Cannot extract FILE_ID.DIZ: " +
                      c.reason + "\n  Extracting: DESC.SDI\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(place.Left(), descOnly);
      }
      {
        ExtractPlace place;
        dostest::WriteBytes(place.ArchivePath(file), c.bytes);
        int status = -1;
        EXPECT_EQ(Printed(place, standIn.run, CommandLine(standIn, file), status),
                  named + "  Cannot extract FILE_ID.DIZ: " + tool + " failed on it\n  Extracting: DESC.SDI\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(place.Left(), descOnly);
      }
    }
  }
}

}  // namespace
}  // namespace dwv::extracttest
