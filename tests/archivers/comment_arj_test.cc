// arj f -zFILE A and arj f -zNUL A, as ArjMain hands them over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos_test_folder.h"
#include "archivers/archivers.h"
#include "archivers/comment_fixture.h"
#include "support/sfx_bytes.h"

namespace dwv::cmd {
namespace {

using cmdtest::DriveFolder;
using cmdtest::kArtComment;
using cmdtest::MakeArj;
using cmdtest::OwnArjComment;
using cmdtest::RunTool;
using cmdtest::StatOf;

struct StandInRun {
  int status;
  std::string out;
};

// Calls ArjCommentMain inside the test process, so the current directory, PATH and drive mapping
// that a test has set apply to it. The output is fetched right after the call, which ends the
// capture; gtest allows only one stdout capture at a time, so calls must not nest.
StandInRun Arj(const std::string& commentFile, const std::string& archive) {
  testing::internal::CaptureStdout();
  const int status = ArjCommentMain(commentFile, archive);
  return {status, testing::internal::GetCapturedStdout()};
}

// A self-extracting archive: the main header arj wrote is found behind a
// program stub longer than 64 KiB and past a signature whose header does not
// check out, with the archive's name and comment read from it.
TEST(ArjComment, TheMainHeaderIsFoundBehindAStubAndAFalseSignature) {
  DriveFolder folder;
  const std::string path = MakeArj(folder);
  const std::string archive = dostest::ReadBytes(path);
  ASSERT_FALSE(archive.empty());
  std::string stub = testsupport::MzStub(70000);
  stub.replace(40000, 4, "\x60\xEA\x40\x00");  // a basic header of 64 bytes with no right CRC
  const std::string sfx = folder / "DEMO.EXE";
  dostest::WriteBytes(sfx, stub + archive);
  const int fd = ::open(sfx.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ArjMainHeader header;
  EXPECT_TRUE(FindArjMainHeader(fd, stub.size() + archive.size(), header));
  ::close(fd);
  // The archive begins where the stub ends. Had the search stopped at the false signature, the
  // offset would be 40000.
  EXPECT_EQ(header.offset, stub.size());
  // The name is the one stored when arj created the archive, not that of DEMO.EXE around it.
  EXPECT_EQ(header.name, "demo.arj");
  EXPECT_EQ(header.comment, OwnArjComment(path));
}

// Each call leaves one argument empty and fills the other, so either one alone must be enough for
// the refusal.
TEST(ArjComment, RefusesAnEmptyCommentFileOrArchiveName) {
  EXPECT_EQ(ArjCommentMain("", "F:\\DEMO.ARJ"), kBadCommandLine);
  EXPECT_EQ(ArjCommentMain("NOTE.TXT", ""), kBadCommandLine);
}

// Three runs on one archive, each relying on the state the last one left: set the comment, remove
// it, then remove it when there is none.
TEST(ArjComment, SetsTheCommentFromAFileAndRemovesItWithNul) {
  DriveFolder folder;
  const std::string path = MakeArj(folder);
  e2e::WriteFile(folder / "note.txt", kArtComment);
  dostest::CwdGuard cwd;
  // The first run names its comment file without a drive, so NOTE.TXT has to be found from the
  // current directory, where it is stored as note.txt.
  ASSERT_EQ(::chdir(folder.dir.path.c_str()), 0);

  const StandInRun set = Arj("NOTE.TXT", "F:\\DEMO.ARJ");
  EXPECT_EQ(set.status, 0);
  // The reported count is the full size of kArtComment, with CR LF pairs and escape codes counted
  // as they stand.
  EXPECT_NE(set.out.find("ARJ: comment set on F:\\DEMO.ARJ (" + std::to_string(kArtComment.size()) + " bytes)\n"),
            std::string::npos)
      << set.out;
  EXPECT_EQ(OwnArjComment(path), kArtComment);
  // The host arj must list the comment too, so the check does not rest on our own parser alone.
  EXPECT_NE(RunTool(".", {"arj", "l", path, "-+"}).out.find(kArtComment), std::string::npos);
  cmdtest::ExpectArjTestsOk(path);
  // The exact list shows that no temporary file stayed behind and that the archive kept its
  // lower-case name.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"demo.arj", "note.txt"}));

  // The device name in small letters, a forward slash and mixed case must all work; the message
  // repeats the archive name as it was typed.
  const StandInRun removed = Arj("nul", "f:/Demo.Arj");
  EXPECT_EQ(removed.status, 0);
  EXPECT_NE(removed.out.find("ARJ: comment removed from f:/Demo.Arj\n"), std::string::npos) << removed.out;
  EXPECT_EQ(OwnArjComment(path), "");
  const e2e::RunResult listed = RunTool(".", {"arj", "l", path, "-+"});
  // "DEMO BBS" is a stretch of kArtComment without escape codes in it, so a plain search finds it
  // if the comment is still there.
  EXPECT_EQ(listed.out.find("DEMO BBS"), std::string::npos) << listed.out;
  cmdtest::ExpectArjTestsOk(path);

  // NUL with a colon counts as the device as well, and having nothing to remove is a success, not
  // an error.
  const StandInRun again = Arj("NUL:", "F:\\DEMO.ARJ");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("no comment to remove"), std::string::npos) << again.out;
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"demo.arj", "note.txt"}));
}

TEST(ArjComment, AnArchiveReachedThroughALinkKeepsItsLinkModeAndOwner) {
  DriveFolder folder;
  ASSERT_EQ(::mkdir((folder / "store").c_str(), 0755), 0);
  MakeArj(folder);
  const std::string target = folder / "store/demo.arj";
  ASSERT_EQ(::rename((folder / "demo.arj").c_str(), target.c_str()), 0);
  // The link's target is relative, so it resolves from the folder that holds the link, whatever
  // the current directory is.
  ASSERT_EQ(::symlink("store/demo.arj", (folder / "LINK.ARJ").c_str()), 0);
  // An unusual mode, so that a new file created with common permissions such as 0644 or 0600
  // cannot match it by chance.
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  // Only root may give a file to another owner; for other users the test compares their own ids.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
  }
  const struct stat before = StatOf(target);
  e2e::WriteFile(folder / "note.txt", "through the link\r\n");

  EXPECT_EQ(Arj("F:\\NOTE.TXT", "F:\\LINK.ARJ").status, 0);
  EXPECT_TRUE(S_ISLNK(StatOf(folder / "LINK.ARJ").st_mode));
  const struct stat after = StatOf(target);
  // A new inode shows that the archive was replaced rather than rewritten in place, which is why
  // mode and owner need checking at all.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(OwnArjComment(target), "through the link\r\n");
  cmdtest::ExpectArjTestsOk(target);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"LINK.ARJ", "note.txt", "store"}));
}

// What a case does to the archive before the stand-in runs.
using Spoil = void (*)(const DriveFolder& folder, const std::string& path);

// For the cases where the comment file or its text is the reason for the refusal.
void Keep(const DriveFolder&, const std::string&) {}
// Root can write to a 0444 file regardless, yet the case expects the refusal whoever runs the
// test.
void ReadOnly(const DriveFolder&, const std::string& path) { ::chmod(path.c_str(), 0444); }
// The bytes are the same on every run: i = 0 gives 13 >> 3 = 1, i = 1 gives 7932 >> 3 = 991, cut
// to 0xDF.
void RandomBytes(const DriveFolder&, const std::string& path) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) >> 3));
  e2e::WriteFile(path, bytes);
}
void AZipInstead(const DriveFolder& folder, const std::string& path) {
  e2e::WriteFile(path, e2e::ReadFile(cmdtest::MakeZip(folder, "z.zip")));
  ::unlink((folder / "z.zip").c_str());
}
// The headers stay intact; a member's data no longer matches its CRC.
void DamagedMember(const DriveFolder&, const std::string& path) {
  std::string bytes = e2e::ReadFile(path);
  // XOR with a nonzero value is certain to change the byte. In a file of 4000 bytes it is the one
  // at index 3900.
  bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 0x55);
  e2e::WriteFile(path, bytes);
}

TEST(ArjComment, RefusalsLeaveTheArchiveUnchanged) {
  struct Case {
    const char* label;
    std::string commentFile;  // DOS name; NOTE.TXT holds `comment`, SUB is a folder
    std::string comment;
    Spoil spoil;
    const char* says;
    int status;
  };
  // Status 3 goes with a comment file that cannot be read as a file, 1 with a refused text or
  // archive. The text with a zero byte passes its length 3, since the literal alone would end at
  // the zero.
  const std::vector<Case> cases = {
      {"missing comment file", "F:\\NONE.TXT", "x", Keep, "comment file F:\\NONE.TXT cannot be read", 3},
      {"comment file is a folder", "F:\\SUB", "x", Keep, "comment file F:\\SUB is not a file", 3},
      {"comment too long", "F:\\NOTE.TXT", std::string(kArjCommentMax + 1, 'c'), Keep, "(at most 2043 bytes)", 1},
      {"comment with a zero byte", "F:\\NOTE.TXT", std::string("a\0b", 3), Keep, "cannot store", 1},
      {"read-only archive", "F:\\NOTE.TXT", "x", ReadOnly, "archive is read-only", 1},
      {"random bytes", "F:\\NOTE.TXT", "x", RandomBytes, "not a valid archive", 1},
      {"a ZIP under the name", "F:\\NOTE.TXT", "x", AZipInstead, "not a valid archive", 1},
      {"damaged member", "F:\\NOTE.TXT", "x", DamagedMember, "the host arj failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DriveFolder folder;
    const std::string path = MakeArj(folder);
    ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0755), 0);
    e2e::WriteFile(folder / "note.txt", c.comment);
    c.spoil(folder, path);
    const std::string original = e2e::ReadFile(path);
    const std::vector<std::string> names = folder.Names();

    const StandInRun run = Arj(c.commentFile, "F:\\DEMO.ARJ");
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_EQ(e2e::ReadFile(path), original);
    EXPECT_EQ(folder.Names(), names);
  }
}

TEST(ArjComment, WithoutTheHostArjTheArchiveIsLeftAlone) {
  DriveFolder folder;
  const std::string path = MakeArj(folder);
  const std::string original = e2e::ReadFile(path);
  e2e::WriteFile(folder / "note.txt", "x");
  // PATH now names a folder holding just the archive and the note, so no arj is found there. This
  // has to follow MakeArj, which runs the real one.
  const testsupport::EnvGuard noPath("PATH", folder.dir.path);

  const StandInRun run = Arj("F:\\NOTE.TXT", "F:\\DEMO.ARJ");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("not installed"), std::string::npos) << run.out;
  EXPECT_EQ(e2e::ReadFile(path), original);
}

TEST(ArjComment, AFolderThatRefusesNewFilesLeavesTheArchiveUnchanged) {
  DriveFolder folder;
  const std::string path = MakeArj(folder);
  const std::string original = e2e::ReadFile(path);
  e2e::WriteFile(folder / "note.txt", "locked");
  const std::vector<std::string> names = folder.Names();
  // The lock comes after all files are written, since none can be added later. Being declared
  // after `folder`, it is lifted before `folder` is destroyed.
  const cmdtest::FolderLock lock(folder.dir.path);
  if (!lock.locked) GTEST_SKIP() << "this process can create files in any folder";

  const StandInRun run = Arj("F:\\NOTE.TXT", "F:\\DEMO.ARJ");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("no temporary file"), std::string::npos) << run.out;
  EXPECT_EQ(e2e::ReadFile(path), original);
  EXPECT_EQ(folder.Names(), names);
}

}  // namespace
}  // namespace dwv::cmd
