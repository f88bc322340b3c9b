// The member guard on its own: which names may be asked for, which stored
// names count as the member asked for, and how a member file is written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "extract_test_support.h"
#include "formats/arj_headers.h"
#include "archivers/member_guard.h"
#include "archivers/signal_cleanup.h"

namespace dwv::extracttest {
namespace {

// Runs the name checks and the member file writer directly, and reads the headers of archives made
// by arj. The name tests are tables of a stored or wanted name beside the expected answer. The
// writer tests work through a descriptor of a temporary folder and follow one order:
// OpenMemberFile, then WriteMemberBytes, then FinishMemberFile, whose last argument says whether
// the member arrived whole. They then look at the folder itself, since what counts is which names
// are there and which bytes they hold.
TEST(MemberGuard, PlainNamesOnly) {
  // The refused names are those that could mean more than one file of the folder: path parts,
  // drive letters, wildcards, and a leading -, ! or @. A control character, an empty name and a
  // name of 256 bytes are refused too, while a byte above 7Fh is allowed.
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
  // The number is the index into wanted, or -1 for no match. Leading "./" parts are dropped
  // however often they come, so "././desc.sdi" gives 1. The last row passes its length of 13
  // because the name holds a NUL after its 11 visible characters: a comparison that stopped at the
  // NUL would wrongly match it.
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

TEST(MemberGuard, MembersInFoldersMatchWithTheirDepth) {
  const std::vector<std::string> wanted = {"FILE_ID.DIZ", "DESC.SDI"};
  struct Case {
    std::string stored;
    int index;
    int depth;
  };
  // Depth counts real folders only, so the "." in "A/./B/file_id.diz" and the empty part in
  // "A//B/FILE_ID.DIZ" add nothing and both give 2. A ".." part rules a name out wherever it
  // stands, even in "A/../FILE_ID.DIZ", which would resolve to the root.
  const std::vector<Case> cases = {
      {"FILE_ID.DIZ", 0, 0},        {"./desc.sdi", 1, 0},         {"SUB/FILE_ID.DIZ", 0, 1},
      {"SUB\\DESC.SDI", 1, 1},      {"A/./B/file_id.diz", 0, 2},  {"A//B/FILE_ID.DIZ", 0, 2},
      {"../FILE_ID.DIZ", -1, 0},    {"A/../FILE_ID.DIZ", -1, 0},  {"A\\..\\DESC.SDI", -1, 0},
      {"/tmp/FILE_ID.DIZ", -1, 0},  {"\\DESC.SDI", -1, 0},       {"C:/FILE_ID.DIZ", -1, 0},
      {"A/C:FILE_ID.DIZ", -1, 0},   {"FILE_ID.DIZ/", -1, 0},      {"FILE_ID.DIZ/.", -1, 0},
      {"FILE_ID.DIZ/X", -1, 0},     {"SUB/FILE_ID.DI", -1, 0},    {"", -1, 0},
  };
  for (const Case& c : cases) {
    // No row expects -7, so a match that leaves depth unset shows up as a failure.
    int depth = -7;
    EXPECT_EQ(cmd::MatchMemberInAnyFolder(c.stored, wanted, depth), c.index) << c.stored;
    // The depth is checked for matches only; the 0 in the rows with -1 is just a filler.
    if (c.index >= 0) {
      EXPECT_EQ(depth, c.depth) << c.stored;
    }
  }
}

TEST(MemberGuard, TheRootWinsElseTheShallowestAndTheFirstAmongEquals) {
  // Each row is the depth of the new member, the depth of the one already taken (-1 when there is
  // none), and whether the new one replaces it. Depth 1 over 2 does, while 2 over 2 does not, so
  // the first of two equals stays.
  const std::vector<std::tuple<int, int, bool>> cases = {
      {0, -1, true},  {3, -1, true},  {0, 0, false},  {0, 2, true},  {1, 0, false},
      {1, 2, true},   {2, 2, false},  {3, 2, false},
  };
  for (const auto& [depth, taken, supersedes] : cases) {
    EXPECT_EQ(cmd::SupersedesTaken(depth, taken), supersedes) << depth << " over " << taken;
  }
}

// A description cut by the cap ends at its last line end within the cap;
// one without a line end there is cut at the cap.
TEST(MemberGuard, TheCapCutsAtTheLastLineEnd) {
  const std::string line(1000, 'x');
  struct Case {
    const char* what;
    std::string lineEnd;
    std::uint64_t cut;  // bytes kept
  };
  // Filled with as many whole lines of 1002 bytes as the cap holds. One more line therefore has to
  // cross the cap, and the cut must fall back to exactly lines.size().
  std::string lines;
  while (lines.size() + line.size() + 2 <= cmd::kMemberCap) lines += line + "\r\n";
  const std::vector<Case> cases = {
      {"CR LF lines", "\r\n", lines.size()},
      {"no line end at all", "", cmd::kMemberCap},
  };
  e2e::TempDir dir;
  const int dirFd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both contents are longer than the cap. The one without line ends runs 5000 bytes past it, so
    // there is nothing to fall back to and the cut is at the cap itself.
    const std::string content = c.lineEnd.empty() ? std::string(cmd::kMemberCap + 5000, 'y') : lines + line + "\r\n";
    cmd::MemberFile file;
    ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "FILE_ID.DIZ", file));
    // Written in pieces that do not fall on line ends.
    for (std::size_t at = 0; at < content.size(); at += 777) {
      // A false return means that no more bytes are wanted, so the loop stops there. With pieces
      // of 777 bytes and lines of 1002, the last line end can lie in an earlier piece than the one
      // that reaches the cap.
      if (!cmd::WriteMemberBytes(file, content.data() + at, std::min<std::size_t>(777, content.size() - at))) break;
    }
    EXPECT_TRUE(file.capped);
    // A capped member still counts as complete: finishing it succeeds and puts the shortened file
    // under its name.
    EXPECT_TRUE(cmd::FinishMemberFile(file, true));
    const std::string kept = dostest::ReadBytes(dir.path + "/FILE_ID.DIZ");
    EXPECT_EQ(kept.size(), c.cut);
    EXPECT_EQ(kept, content.substr(0, c.cut));
  }
  // A lone LF and a lone CR are line ends too.
  for (const char* end : {"\n", "\r", "\n\r"}) {
    // The line end starts 10 bytes before the cap and the text runs on past it. A single LF or CR
    // keeps kMemberCap - 9 bytes; "\n\r" keeps kMemberCap - 8, as both of its bytes belong to the
    // kept part.
    const std::string content = std::string(cmd::kMemberCap - 10, 'z') + end + std::string(100, 'z');
    cmd::MemberFile file;
    ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "DESC.SDI", file));
    cmd::WriteMemberBytes(file, content.data(), content.size());
    EXPECT_TRUE(cmd::FinishMemberFile(file, true));
    EXPECT_EQ(dostest::ReadBytes(dir.path + "/DESC.SDI"), content.substr(0, cmd::kMemberCap - 10 + std::strlen(end)));
  }
  ::close(dirFd);
}

// A member that fails half way leaves the file an earlier member of the
// name wrote as it was, and no hidden file behind.
TEST(MemberGuard, AFailedMemberLeavesTheEarlierFile) {
  e2e::TempDir dir;
  const int dirFd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  cmd::MemberFile file;
  ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "FILE_ID.DIZ", file));
  cmd::WriteMemberBytes(file, "first\r\n", 7);
  ASSERT_TRUE(cmd::FinishMemberFile(file, true));
  ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "FILE_ID.DIZ", file));
  cmd::WriteMemberBytes(file, "half", 4);
  EXPECT_FALSE(cmd::FinishMemberFile(file, false));
  // The whole folder is compared, not just the one file, so a leftover hidden file would show as a
  // second entry.
  EXPECT_EQ(FolderContents(dir.path), (std::map<std::string, std::string>{{"FILE_ID.DIZ", "first\r\n"}}));
  ::close(dirFd);
}

// A reader ended while it wrote leaves a hidden file: it is removed, the
// member files that were finished stay.
TEST(MemberGuard, HalfWrittenFilesAreRemovedAfterwards) {
  e2e::TempDir dir;
  const int dirFd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  cmd::MemberFile done;
  ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "DESC.SDI", done));
  cmd::WriteMemberBytes(done, "done\r\n", 6);
  ASSERT_TRUE(cmd::FinishMemberFile(done, true));
  cmd::MemberFile half;
  // This member is left open without FinishMemberFile, the state in which a reader that was ended
  // leaves it.
  ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "FILE_ID.DIZ", half));
  cmd::WriteMemberBytes(half, "ha", 2);
  EXPECT_EQ(FolderContents(dir.path).size(), 2u);  // DESC.SDI and the hidden file
  cmd::RemoveHalfWrittenMembers(dirFd);
  EXPECT_EQ(FolderContents(dir.path), (std::map<std::string, std::string>{{"DESC.SDI", "done\r\n"}}));
  // The half-written file's registration for the end signals would have
  // gone with the reader's process; this one forgets it (and its handle of
  // the folder) instead.
  cmd::ForgetCleanup(half.cleanupSlot);
  // No FinishMemberFile call follows for half, so the test gives up its descriptor here.
  half.fd.Reset();
  ::close(dirFd);
}

TEST(MemberGuard, WritesUpToTheCapAndRemovesAFailedFile) {
  e2e::TempDir dir;
  const int dirFd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  cmd::MemberFile file;
  ASSERT_TRUE(cmd::OpenMemberFile(dirFd, "FILE_ID.DIZ", file));
  // One block of 716800 bytes fits under the cap, but two together do not. The block has no line
  // end, so the finished file is exactly kMemberCap bytes long.
  const std::string block(700 * 1024, 'x');
  EXPECT_TRUE(cmd::WriteMemberBytes(file, block.data(), block.size()));
  EXPECT_FALSE(cmd::WriteMemberBytes(file, block.data(), block.size()));  // reaches the cap
  EXPECT_TRUE(file.capped);
  EXPECT_TRUE(cmd::FinishMemberFile(file, true));
  EXPECT_EQ(dostest::ReadBytes(dir.path + "/FILE_ID.DIZ").size(), cmd::kMemberCap);

  // The same MemberFile is used again after it was capped. Opening must start its count afresh, or
  // the four bytes below would be refused.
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
  // Nothing reads from this FIFO, so an ordinary blocking open for writing would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path + "/FIFO").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir.path + "/DIR").c_str(), 0755), 0);
  const int dirFd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  for (const char* name : {"LINK", "FIFO", "DIR"}) {
    cmd::MemberFile file;
    EXPECT_FALSE(cmd::OpenMemberFile(dirFd, name, file)) << name;
  }
  ::close(dirFd);
  // Shows that the refused link was not followed: its target was neither emptied nor overwritten.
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
  // Only plain files are compared, so an entry arj may store for the folder SUB itself does not
  // matter.
  for (const cmd::ArjMember& m : members) {
    if (m.IsPlainFile()) plainFiles.push_back(m.name);
  }
  EXPECT_EQ(plainFiles, (std::vector<std::string>{"file_id.diz", "SUB/DESC.SDI"}));

  fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(cmd::ReadArjMembers(fd, members));
  ::close(fd);
  // The vector still held the members of the first archive, so a size of 1 also shows that
  // ReadArjMembers replaces what it is given. The locked member is listed by name, but does not
  // pass as a plain file.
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
