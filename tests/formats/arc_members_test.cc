// Our own reader of ARC archives, on archives made by the real arc (and, for
// the first crunching methods, which no tool here writes any more, by a
// writer of ours that arc reads back): every member of every method comes
// out as nomarch and arc unpack it, and damaged, cut, unknown and hostile
// members end with their own result, never a crash or endless work.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos_test_folder.h"
#include "e2e/harness.h"
#include "formats/arc_decode.h"
#include "formats/arc_members.h"
#include "formats/crc16.h"

namespace dwv::cmd {
namespace {

std::string Fixture(const std::string& name) {
  return dostest::ReadBytes(std::string(DWV_SOURCE_DIR) + "/tests/archivers/fixtures/" + name);
}

std::string FixturePath(const std::string& name) {
  return std::string(DWV_SOURCE_DIR) + "/tests/archivers/fixtures/" + name;
}

struct Decoded {
  ArcDecode result = ArcDecode::kOk;
  std::string bytes;
};

Decoded Decode(const ArcSource& source, const ArcMember& member, std::uint64_t budget = 1ull << 30) {
  Decoded decoded;
  decoded.result = DecodeArcMember(
      source, member,
      [&decoded](const unsigned char* data, std::size_t size) {
        decoded.bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
      },
      budget);
  return decoded;
}

std::vector<ArcMember> Members(const std::string& bytes, ArcWalk expected = ArcWalk::kComplete) {
  std::vector<ArcMember> members;
  EXPECT_EQ(ReadArcMembers(ArcSourceOfBytes(bytes), 20000, members), expected);
  return members;
}

// What a real tool unpacks of one member, on its standard output.
std::string Unpacked(const std::string& program, std::vector<std::string> args) {
  e2e::RunOptions options;
  options.args = std::move(args);
  const e2e::RunResult run = e2e::RunProgram(program, options);
  EXPECT_EQ(run.exitCode, 0) << program << ": " << run.err;
  return run.out;
}

// The member headers of a stored archive, written from the layout.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string Header(std::uint8_t type, const std::string& name, std::uint32_t packed, std::uint32_t original,
                   std::uint16_t crc) {
  std::string out = "\x1A";
  out.push_back(static_cast<char>(type));
  std::string field = name;
  field.resize(13, '\0');
  out += field;
  PutLe(out, packed, 4);
  PutLe(out, 0x1C6E, 2);
  PutLe(out, 0x63C0, 2);
  PutLe(out, crc, 2);
  if (type != 1) PutLe(out, original, 4);
  if ((type & 0x80) != 0) out.append(12, '\0');
  return out;
}

std::uint16_t Crc(const std::string& data) { return Crc16Update(0, data.data(), data.size()); }

std::string StoredMember(const std::string& name, const std::string& data, std::uint8_t type = 2) {
  return Header(type, name, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(data.size()),
                Crc(data)) +
         data;
}

const std::string kEnd("\x1A\x00", 2);

struct FixtureCase {
  const char* file;
  std::uint8_t dizMethod;  // FILE_ID.DIZ's; DESC.SDI is stored, or in the same method for 5-7
};

const FixtureCase kFixtures[] = {
    {"STORED.ARC", 2},   {"PACKED.ARC", 3},  {"SQUEEZED.ARC", 4}, {"CRUNCH5.ARC", 5}, {"CRUNCH6.ARC", 6},
    {"CRUNCH7.ARC", 7},  {"CRUNCHED.ARC", 8}, {"SQUASHED.ARC", 9},
};

TEST(ArcDecode, EveryMethodGivesWhatNomarchAndArcGive) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    const ArcSource source = ArcSourceOfBytes(bytes);
    const std::vector<ArcMember> members = Members(bytes);
    ASSERT_EQ(members.size(), 2u);
    bool sawDiz = false;
    for (const ArcMember& member : members) {
      SCOPED_TRACE(member.name);
      if (member.name == "FILE_ID.DIZ") {
        sawDiz = true;
        EXPECT_EQ(member.method, c.dizMethod);
      } else {
        EXPECT_EQ(member.name, "DESC.SDI");
      }
      const Decoded decoded = Decode(source, member);
      ASSERT_EQ(decoded.result, ArcDecode::kOk);
      EXPECT_EQ(decoded.bytes.size(), member.originalSize);
      // arc p ends each member with a form feed; nomarch knows no method 7.
      std::string byArc = Unpacked("arc", {"p", FixturePath(c.file), member.name});
      ASSERT_FALSE(byArc.empty());
      EXPECT_EQ(byArc.back(), '\f');
      byArc.pop_back();
      EXPECT_EQ(decoded.bytes, byArc);
      if (member.method != 7) {
        EXPECT_EQ(decoded.bytes, Unpacked("nomarch", {"-p", "-U", FixturePath(c.file), member.name}));
      }
    }
    EXPECT_TRUE(sawDiz);
  }
}

// Text long enough for the string tables to fill, whose words change half
// way so that arc resets them (the code 256 of crunching and squashing).
TEST(ArcDecode, LongMembersThroughFullAndResetTablesComeOutWhole) {
  e2e::TempDir place;
  std::string text;
  static const char* const kFirst[] = {"BBS", "door", "QWK", "\x90", "sysop", "\r\n", " ", "ANSI", "mail"};
  static const char* const kSecond[] = {"zip", "ARJ", "lha", "\x90\x90", "node", "\r\n", "  ", "FIDO", "net"};
  for (std::uint32_t seed = 1994; text.size() < 200000;) {
    seed = seed * 1103515245u + 12345u;
    const char* const* words = text.size() < 100000 ? kFirst : kSecond;
    text += words[(seed >> 16) % 9];
  }
  dostest::WriteBytes(place.path + "/LONG.TXT", text);
  for (const auto& [command, method] : {std::pair{"a", 8}, std::pair{"aq", 9}}) {
    SCOPED_TRACE(command);
    const std::string archive = place.path + "/" + command + ".ARC";
    e2e::RunOptions options;
    options.args = {command, archive, "LONG.TXT"};
    options.cwd = place.path;
    ASSERT_EQ(e2e::RunProgram("arc", options).exitCode, 0);
    const std::string bytes = dostest::ReadBytes(archive);
    const std::vector<ArcMember> members = Members(bytes);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].method, method);
    const Decoded decoded = Decode(ArcSourceOfBytes(bytes), members[0]);
    EXPECT_EQ(decoded.result, ArcDecode::kOk);
    EXPECT_TRUE(decoded.bytes == text);
  }
}

// 90h 00h is a 90h that starts no run and is no byte to repeat: a run
// after it repeats the byte before it, as arc and nomarch unpack it (arc
// itself never writes a run after one).
TEST(ArcDecode, ARunAfterAnEscaped90hRepeatsTheByteBeforeIt) {
  const std::string packed("A\x90\x00\x90\x04" "B", 6);
  const std::string expected("A\x90" "AAAB", 6);
  const std::string bytes = Header(3, "RUNS.TXT", 6, 6, Crc(expected)) + packed + kEnd;
  const Decoded decoded = Decode(ArcSourceOfBytes(bytes), Members(bytes).at(0));
  EXPECT_EQ(decoded.result, ArcDecode::kOk);
  EXPECT_EQ(decoded.bytes, expected);
  e2e::TempDir place;
  const std::string path = place.path + "/RUNS.ARC";
  dostest::WriteBytes(path, bytes);
  EXPECT_EQ(Unpacked("nomarch", {"-p", "-U", path, "RUNS.TXT"}), expected);
  EXPECT_EQ(Unpacked("arc", {"p", path, "RUNS.TXT"}), expected + "\f");
}

TEST(ArcMembers, ListsEachHeaderAsStored) {
  const std::string old = "type one";
  const std::string bytes = StoredMember("OLD.TXT", old, 1) + StoredMember("file_id.diz", "x\r\n") +
                            Header(10, "CRUSHED.DAT", 5, 50, 0x1234) + "12345" +
                            Header(0x82, "SPARK", 3, 3, Crc("abc")) + "abc" +
                            StoredMember("NO_NUL_AT.END", "") + kEnd + "trailing bytes";
  const std::vector<ArcMember> members = Members(bytes);
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[4].name, "NO_NUL_AT.EN");  // 12 characters at most
  EXPECT_EQ(members[0].name, "OLD.TXT");
  EXPECT_EQ(members[0].method, 1);
  EXPECT_EQ(members[0].originalSize, old.size());
  EXPECT_EQ(members[0].dataOffset, 25u);
  EXPECT_EQ(members[1].name, "file_id.diz");
  EXPECT_EQ(members[1].dataOffset, 25u + old.size() + 29u);
  EXPECT_EQ(members[2].method, 10);
  EXPECT_EQ(members[2].packedSize, 5u);
  EXPECT_EQ(members[2].originalSize, 50u);
  EXPECT_EQ(members[2].crc, 0x1234);
  EXPECT_EQ(members[2].date, 0x1C6E);
  EXPECT_EQ(members[2].time, 0x63C0);
  EXPECT_EQ(members[3].name, "SPARK");
  EXPECT_EQ(members[3].method, 0x82);
  const ArcSource source = ArcSourceOfBytes(bytes);
  EXPECT_EQ(Decode(source, members[0]).bytes, old);
  EXPECT_EQ(Decode(source, members[1]).result, ArcDecode::kOk);
  // PAK's crushing and Spark members are left to a host archiver.
  EXPECT_EQ(Decode(source, members[2]).result, ArcDecode::kUnknownMethod);
  EXPECT_EQ(Decode(source, members[3]).result, ArcDecode::kUnknownMethod);
}

TEST(ArcMembers, EachEndOfTheWalkIsTold) {
  const std::string one = StoredMember("A.TXT", "aaa");
  const std::string two = StoredMember("B.TXT", "bbbb");
  struct Case {
    const char* what;
    std::string bytes;
    ArcWalk walk;
    std::size_t listed;
  };
  const Case cases[] = {
      {"end mark", one + two + kEnd, ArcWalk::kComplete, 2},
      {"no end mark", one + two, ArcWalk::kComplete, 2},
      {"no marker after a member", one + "junk" + two, ArcWalk::kDamaged, 1},
      {"cut in a header", one + two.substr(0, 20), ArcWalk::kTruncated, 1},
      {"cut in a member's data", one + two.substr(0, two.size() - 1), ArcWalk::kTruncated, 2},
      {"a marker alone", one + "\x1A", ArcWalk::kTruncated, 1},
      {"no header at all", "plain text", ArcWalk::kNotArc, 0},
      {"only the end mark", kEnd, ArcWalk::kNotArc, 0},
      {"empty", "", ArcWalk::kNotArc, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Members(c.bytes, c.walk).size(), c.listed);
  }
  std::string many;
  for (int i = 0; i < 5; ++i) many += one;
  std::vector<ArcMember> members;
  EXPECT_EQ(ReadArcMembers(ArcSourceOfBytes(many), 3, members), ArcWalk::kTooManyEntries);
  EXPECT_EQ(members.size(), 3u);
  members.clear();
  EXPECT_EQ(ReadArcMembers(ArcSourceOfBytes(many), 5, members), ArcWalk::kComplete);
}

// The bytes with the one at `at` changed.
std::string Changed(const std::string& bytes, std::size_t at, char x) {
  std::string changed = bytes;
  changed[at] = static_cast<char>(changed[at] ^ x);
  return changed;
}

TEST(ArcDecode, DamagedAndCutMembersAreTold) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Fixture(c.file);
    const std::vector<ArcMember> members = Members(bytes);
    ASSERT_FALSE(members.empty());
    const ArcMember* diz = nullptr;
    for (const ArcMember& member : members) {
      if (member.name == "FILE_ID.DIZ") diz = &member;
    }
    ASSERT_NE(diz, nullptr);
    const std::size_t header = diz->dataOffset - 29;
    {
      SCOPED_TRACE("CRC field changed");
      const std::string changed = Changed(bytes, header + 23, 0x01);
      const std::vector<ArcMember> again = Members(changed);
      ASSERT_EQ(again.size(), members.size());
      const ArcMember& changedDiz = again[static_cast<std::size_t>(diz - members.data())];
      EXPECT_EQ(changedDiz.crc, diz->crc ^ 0x01);
      EXPECT_EQ(Decode(ArcSourceOfBytes(changed), changedDiz).result, ArcDecode::kBadCrc);
    }
    {
      SCOPED_TRACE("a packed byte changed");
      const std::string changed = Changed(bytes, diz->dataOffset + diz->packedSize / 2, 0x5A);
      const ArcDecode result = Decode(ArcSourceOfBytes(changed), *diz).result;
      EXPECT_TRUE(result == ArcDecode::kBadCrc || result == ArcDecode::kDamaged) << static_cast<int>(result);
    }
    {
      SCOPED_TRACE("unpacked size one more");
      ArcMember longer = *diz;
      ++longer.originalSize;
      EXPECT_EQ(Decode(ArcSourceOfBytes(bytes), longer).result, ArcDecode::kDamaged);
      ArcMember shorter = *diz;
      --shorter.originalSize;
      EXPECT_EQ(Decode(ArcSourceOfBytes(bytes), shorter).result, ArcDecode::kDamaged);
    }
    {
      SCOPED_TRACE("archive cut inside the member");
      const std::string cut = bytes.substr(0, diz->dataOffset + diz->packedSize - 1);
      EXPECT_EQ(Decode(ArcSourceOfBytes(cut), *diz).result, ArcDecode::kTruncated);
    }
  }
}

// A packed member that unpacks to far more than anyone packs into a
// description, with its size said in full: the work allowed ends it, and
// the sink that wants no more ends it at once.
TEST(ArcDecode, EndlessWorkEndsAtTheBudgetAndTheSink) {
  std::string runs;
  for (int i = 0; i < 20000; ++i) runs += std::string("x\x90\xFF", 3);
  const std::uint32_t size = 20000u * 255u;
  const std::string bytes = Header(3, "FILE_ID.DIZ", static_cast<std::uint32_t>(runs.size()), size, 0) + runs + kEnd;
  const ArcSource source = ArcSourceOfBytes(bytes);
  const ArcMember member = Members(bytes).at(0);
  Decoded decoded = Decode(source, member, 1u << 20);
  EXPECT_EQ(decoded.result, ArcDecode::kOverBudget);
  EXPECT_LE(decoded.bytes.size(), 1u << 20);
  EXPECT_EQ(Decode(source, member).result, ArcDecode::kBadCrc);  // all of it, given the work
  std::size_t taken = 0;
  std::uint64_t budget = 1ull << 30;
  EXPECT_EQ(DecodeArcMember(
                source, member,
                [&taken](const unsigned char*, std::size_t n) {
                  taken += n;
                  return false;
                },
                budget),
            ArcDecode::kStopped);
  EXPECT_LE(taken, 64u * 1024);
  // Runs of length 1 unpack to nothing: the packed bytes read count too.
  std::string nothing;
  for (int i = 0; i < 1 << 20; ++i) nothing += std::string("\x90\x01", 2);
  const std::string empty = Header(3, "FILE_ID.DIZ", static_cast<std::uint32_t>(nothing.size()), 0, 0) + nothing;
  EXPECT_EQ(Decode(ArcSourceOfBytes(empty), Members(empty).at(0), 1u << 20).result, ArcDecode::kOverBudget);
}

}  // namespace
}  // namespace dwv::cmd
