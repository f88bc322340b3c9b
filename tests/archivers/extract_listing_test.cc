// The two listings read from outside data, the ARJ header chain and lsar's
// JSON, on real output and on every cut and damaged form of it: they give
// what is there and never read past their input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract_test_support.h"
#include "formats/arj_headers.h"
#include "formats/lsar_listing.h"

namespace dwv::extracttest {
namespace {

// Checks that both listing readers give the right entries for sound input and never more than that
// for broken input. This helper writes the given bytes to a file, as ReadArjMembers takes a
// descriptor, and hands back the members with the reader's verdict in ok. The ARJ test sends one
// real archive through it whole, then cut and damaged; the lsar tests pass their text to
// ReadLsarListing directly.
std::vector<cmd::ArjMember> ArjMembersOf(const std::string& path, const std::string& bytes, bool& ok) {
  dostest::WriteBytes(path, bytes);
  std::vector<cmd::ArjMember> members;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ok = cmd::ReadArjMembers(fd, members);
  ::close(fd);
  return members;
}

TEST(ArjHeaders, CutOrDamagedChainsStopCleanly) {
  ExtractPlace place;
  place.Loose({{"FILE_ID.DIZ", "first"}, {"DESC.SDI", "second"}, {"README.TXT", std::string(3000, 'r')}});
  const std::string path = place.ArchivePath("T.ARJ");
  ASSERT_TRUE(RunTool("arj", {"a", "-i", "-y", path, "FILE_ID.DIZ", "DESC.SDI", "README.TXT"}, place.src));
  const std::string whole = dostest::ReadBytes(path);
  bool ok = false;
  ASSERT_EQ(ArjMembersOf(path, whole, ok).size(), 3u);
  EXPECT_TRUE(ok);
  const std::string probe = place.ArchivePath("P.ARJ");
  // Starts with an empty file and goes up to one byte short of the whole. Only the number of
  // members is checked, because ok may differ with the place of the cut.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const auto members = ArjMembersOf(probe, whole.substr(0, cut), ok);
    EXPECT_LE(members.size(), 3u) << cut;
  }
  for (std::size_t at = 0; at < whole.size(); at += 7) {
    std::string damaged = whole;
    // XOR with FFh turns every bit over, so the byte is sure to change, whatever it was.
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    const auto members = ArjMembersOf(probe, damaged, ok);
    EXPECT_LE(members.size(), 3u) << at;
  }
}

TEST(LsarListing, ReadsRealOutputAndSurvivesEveryCut) {
  ASSERT_EQ(e2e::MissingProgram("lsar"), "");
  ExtractPlace place;
  const std::string path = place.ArchivePath("T.ZOO");
  // The third field marks DESC.SDI as deleted. It must still be listed, with its flag set, so that
  // the caller can tell it from a live member.
  dostest::WriteBytes(path, StoredZoo({{"FILE_ID.DIZ", "live"}, {"DESC.SDI", "gone", true}}));
  e2e::RunOptions options;
  options.args = {"-ja", path};
  const e2e::RunResult listed = e2e::RunProgram("lsar", options);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::vector<cmd::LsarEntry> entries;
  ASSERT_TRUE(cmd::ReadLsarListing(listed.out, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "FILE_ID.DIZ");
  EXPECT_EQ(entries[0].index, 0);
  EXPECT_FALSE(entries[0].deleted);
  EXPECT_TRUE(entries[0].plainFile);
  EXPECT_EQ(entries[1].name, "DESC.SDI");
  EXPECT_TRUE(entries[1].deleted);
  // The longest cut leaves off two bytes, so the text that lacks only its last byte is not tried.
  for (std::size_t cut = 0; cut + 1 < listed.out.size(); ++cut) {
    cmd::ReadLsarListing(listed.out.substr(0, cut), entries);
    EXPECT_LE(entries.size(), 2u);
  }
}

TEST(LsarListing, TellsLinksFoldersAndEncryptedEntries) {
  const std::string json = R"({"lsarContents": [
      {"XADIndex": 0, "XADFileName": "FILE_ID.DIZ", "XADIsLink": true},
      {"XADIndex": 1, "XADFileName": "SUB", "XADIsDirectory": 1},
      {"XADIndex": 2, "XADFileName": "DESC.SDI", "XADIsEncrypted": true},
      {"XADIndex": 3, "XADFileName": "\u0046ILE_ID.DIZ", "XADIsHardLink": false},
      {"XADFileName": "NOINDEX"}, [1, 2], "text", {"nested": {"deep": [true, null, -1.5e3]}}
    ], "lsarFormatName": "Zoo"})";
  std::vector<cmd::LsarEntry> entries;
  ASSERT_TRUE(cmd::ReadLsarListing(json, entries));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[0].plainFile);
  EXPECT_FALSE(entries[1].plainFile);
  EXPECT_TRUE(entries[2].encrypted);
  EXPECT_EQ(entries[3].name, "FILE_ID.DIZ");
  EXPECT_TRUE(entries[3].plainFile);
  // A hundred brackets opened and never closed must end in a plain refusal, however deep the
  // nesting goes.
  EXPECT_FALSE(cmd::ReadLsarListing(std::string(100, '['), entries));
  EXPECT_FALSE(cmd::ReadLsarListing("not json", entries));
}

}  // namespace
}  // namespace dwv::extracttest
