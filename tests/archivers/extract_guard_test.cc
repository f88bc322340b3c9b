// The member guard on its own: which names may be asked for, which stored
// names count as the member asked for, and how a member file is written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract_test_support.h"
#include "formats/arj_headers.h"
#include "archivers/member_guard.h"

namespace dwv::extracttest {
namespace {

TEST(MemberGuard, PlainNamesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"FILE_ID.DIZ", true}, {"desc.sdi", true}, {"A", true},
      {"CAF\x90.TXT", true}, {"", false},        {".", false},
      {"..", false},         {"SUB/X", false},   {"SUB\\X", false},
      {"C:X", false},        {"*.DIZ", false},   {"FILE?.DIZ", false},
      {"[AB].DIZ", false},   {"-d", false},      {"!LIST", false},
      {"@LIST", false},      {"A\tB", false},    {std::string(256, 'A'), false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(cmd::IsPlainMemberName(name), plain) << name;
}

TEST(MemberGuard, OnlyRootMembersMatchWithoutRegardToCase) {
  const std::vector<std::string> wanted = {"FILE_ID.DIZ", "DESC.SDI"};
  const std::vector<std::pair<std::string, int>> cases = {
      {"FILE_ID.DIZ", 0},
      {"file_id.diz", 0},
      {"File_Id.Diz", 0},
      {"DESC.SDI", 1},
      {"./FILE_ID.DIZ", 0},
      {"././desc.sdi", 1},
      {"../FILE_ID.DIZ", -1},
      {"/FILE_ID.DIZ", -1},
      {"/tmp/FILE_ID.DIZ", -1},
      {"SUB/FILE_ID.DIZ", -1},
      {"SUB\\DESC.SDI", -1},
      {"..\\DESC.SDI", -1},
      {"C:FILE_ID.DIZ", -1},
      {"FILE_ID.DIZ/", -1},
      {"", -1},
      {".", -1},
      {"FILE_ID.DI", -1},
      {"FILE_ID.DIZ ", -1},
      {std::string("FILE_ID.DIZ\0X", 13), -1},
  };
  for (const auto& [stored, index] : cases) EXPECT_EQ(cmd::MatchRootMember(stored, wanted), index) << stored;
}

TEST(MemberGuard, WritesUpToTheCapAndRemovesAFailedFile) {
  e2e::TempDir dir;
  const int dirFd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  cmd::MemberFile file;
  ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "FILE_ID.DIZ", file));
  const std::string block(700 * 1024, 'x');
  EXPECT_TRUE(cmd::WriteMemberBytes(file, block.data(), block.size()));
  EXPECT_FALSE(cmd::WriteMemberBytes(file, block.data(), block.size()));  // reaches the cap
  EXPECT_TRUE(file.capped);
  EXPECT_TRUE(cmd::FinishMemberFile(file, true));
  EXPECT_EQ(dostest::ReadBytes(dir.path + "/FILE_ID.DIZ").size(), cmd::kMemberCap);

  ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "DESC.SDI", file));
  EXPECT_TRUE(cmd::WriteMemberBytes(file, "half", 4));
  EXPECT_FALSE(cmd::FinishMemberFile(file, false));
  EXPECT_FALSE(dostest::Exists(dir.path + "/DESC.SDI"));
  ::close(dirFd);
}

TEST(MemberGuard, NeverOpensALinkAFifoOrAFolder) {
  e2e::TempDir dir;
  const std::string target = dir.path + "/TARGET";
  dostest::WriteBytes(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), (dir.path + "/LINK").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path + "/FIFO").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir.path + "/DIR").c_str(), 0755), 0);
  const int dirFd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  for (const char* name : {"LINK", "FIFO", "DIR"}) {
    cmd::MemberFile file;
    EXPECT_FALSE(cmd::OpenMemberFile(dirFd, name, file)) << name;
  }
  ::close(dirFd);
  EXPECT_EQ(dostest::ReadBytes(target), "keep");
}

// The ARJ header chain of archives the real arj wrote: stored spellings,
// folders and encrypted members told apart.
TEST(ArjHeaders, ListsWhatArjStored) {
  ExtractPlace place;
  place.Loose({{"file_id.diz", "d"}, {"SUB/DESC.SDI", "s"}});
  const std::string plain = place.ArchivePath("PLAIN.ARJ");
  const std::string locked = place.ArchivePath("LOCKED.ARJ");
  ASSERT_TRUE(RunTool("arj", {"a", "-i", "-y", "-r", plain, "file_id.diz", "SUB"}, place.src));
  ASSERT_TRUE(RunTool("arj", {"a", "-i", "-y", "-gpw", locked, "file_id.diz"}, place.src));

  std::vector<cmd::ArjMember> members;
  int fd = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(cmd::ReadArjMembers(fd, members));
  ::close(fd);
  std::vector<std::string> plainFiles;
  for (const cmd::ArjMember& m : members) {
    if (m.IsPlainFile()) plainFiles.push_back(m.name);
  }
  EXPECT_EQ(plainFiles, (std::vector<std::string>{"file_id.diz", "SUB/DESC.SDI"}));

  fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(cmd::ReadArjMembers(fd, members));
  ::close(fd);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "file_id.diz");
  EXPECT_FALSE(members[0].IsPlainFile());

  dostest::WriteBytes(place.ArchivePath("TEXT.ARJ"), "not an archive at all");
  fd = ::open(place.ArchivePath("TEXT.ARJ").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(cmd::ReadArjMembers(fd, members));
  ::close(fd);
}

}  // namespace
}  // namespace dwv::extracttest
