// Our own walk of the RAR file headers, on archives written from the block
// layouts: every file header in order, with its name, data CRC and
// encryption mark; damaged and cut archives end the walk with a failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/dos_test_folder.h"
#include "formats/crc32.h"
#include "formats/rar_headers.h"
#include "support/rar_writer.h"

namespace dwv::cmd {
namespace {

struct Walk {
  bool complete = false;
  RarWalk how = RarWalk::kNotRar;
  std::vector<RarFileRecord> records;
};

Walk WalkBytes(const std::string& bytes) {
  dostest::TempDir folder;
  const std::string path = folder / "A.RAR";
  dostest::WriteBytes(path, bytes);
  Walk walk;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  walk.how = WalkRarHeaders(fd, walk.records);
  std::vector<RarFileRecord> again;
  walk.complete = ReadRarFileHeaders(fd, again);
  EXPECT_EQ(walk.complete, walk.how == RarWalk::kComplete);
  ::close(fd);
  return walk;
}

using testsupport::RarMember;

const std::vector<RarMember> kMembers = {
    {"README.TXT", "read me"},
    {"SUB/FILE_ID.DIZ", "in a folder"},
    {"SUB", "", RarMember::Kind::kFolder},
    {"FILE_ID.DIZ", "locked", RarMember::Kind::kFile, true},
    {"DESC.SDI", "plain\r\n"},
};

TEST(RarHeaders, GivesEveryFileHeaderWithItsCrcAndEncryption) {
  for (const auto& [label, bytes] : {std::pair{"RAR 4", testsupport::MakeRar4(kMembers)},
                                     std::pair{"RAR 5", testsupport::MakeRar5(kMembers)}}) {
    SCOPED_TRACE(label);
    const Walk walk = WalkBytes(bytes);
    EXPECT_TRUE(walk.complete);
    ASSERT_EQ(walk.records.size(), kMembers.size());
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      EXPECT_EQ(walk.records[i].name, kMembers[i].name);
      EXPECT_EQ(walk.records[i].encrypted, kMembers[i].encrypted) << kMembers[i].name;
      EXPECT_TRUE(walk.records[i].hasCrc);
      EXPECT_EQ(walk.records[i].crc, Crc32Update(0, kMembers[i].data.data(), kMembers[i].data.size()));
    }
  }
}

TEST(RarHeaders, ADamagedOrCutArchiveEndsTheWalk) {
  const std::string rar4 = testsupport::MakeRar4(kMembers);
  const std::string rar5 = testsupport::MakeRar5(kMembers);
  // RAR 4 with the main header's flag for encrypted headers (its CRC is
  // not checked by the walk).
  std::string lockedHeaders = rar4;
  lockedHeaders[7 + 3] = static_cast<char>(lockedHeaders[7 + 3] | 0x80);
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t records;
  };
  const Case cases[] = {
      {"RAR 4 cut inside the last member's data", rar4.substr(0, rar4.size() - 10), 5},
      {"RAR 5 cut inside the last member's data", rar5.substr(0, rar5.size() - 10), 5},
      {"RAR 4 cut inside the last header", rar4.substr(0, rar4.size() - 20), 4},
      {"RAR 5 cut inside the last header", rar5.substr(0, rar5.size() - 20), 4},
      {"RAR 4 with encrypted headers", lockedHeaders, 0},
      {"RAR 5 header size past the end", rar5.substr(0, 8) + std::string("\0\0\0\0\xFF\x7F", 6), 0},
      {"no RAR signature", "Rar?" + rar5.substr(4), 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walk walk = WalkBytes(c.bytes);
    EXPECT_FALSE(walk.complete);
    EXPECT_NE(walk.how, RarWalk::kNotAdvancing);
    EXPECT_EQ(walk.records.size(), c.records);
  }
}

// A header whose size cannot move the walk on is told apart from damage:
// a reader trusting it would read the same place again.
TEST(RarHeaders, AChainThatDoesNotAdvanceIsToldApart) {
  const std::string rar4 = testsupport::MakeRar4(kMembers);
  const std::string rar5 = testsupport::MakeRar5(kMembers);
  const std::size_t rar4Main = 7 + 13;  // the marker and the main block
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"RAR 4 block of size 6", rar4.substr(0, rar4Main) + std::string("\0\0\x74\0\0\x06\0", 7) + rar4.substr(rar4Main)},
      {"RAR 4 block of size 0", rar4.substr(0, rar4Main) + std::string(7, '\0')},
      {"RAR 5 header of size 0", rar5.substr(0, 8) + std::string(5, '\0') + rar5.substr(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WalkBytes(c.bytes).how, RarWalk::kNotAdvancing);
  }
  EXPECT_EQ(WalkBytes(rar4).how, RarWalk::kComplete);
  EXPECT_EQ(WalkBytes(rar5).how, RarWalk::kComplete);
}

TEST(Crc32, TakenPieceByPieceIsTheWholeOne) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(Crc32Update(0, text.data(), text.size()), 0x414FA339u);
  const std::uint32_t half = Crc32Update(0, text.data(), 10);
  EXPECT_EQ(Crc32Update(half, text.data() + 10, text.size() - 10), 0x414FA339u);
}

}  // namespace
}  // namespace dwv::cmd
