// pkzip -z A with the comment on standard input, called as dwvcmd calls it.

#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "archivers/archivers.h"
#include "archivers/comment_fixture.h"

namespace dwv::cmd {
namespace {

using cmdtest::DriveFolder;
using cmdtest::kArtComment;
using cmdtest::MakeZip;
using cmdtest::OwnZipComment;
using cmdtest::RunTool;
using cmdtest::StatOf;
using cmdtest::StdinFrom;

// The result of one in-process call: status is what PkzipMain returned and out is the text it
// wrote to standard output.
struct StandInRun {
  int status;
  std::string out;
};

// PkzipMain with standard input from `input`, its lines captured.
StandInRun Pkzip(const Args& args, const std::string& input) {
  // Declared first so that it lives until the function returns, after PkzipMain has run and the
  // captured text has been taken.
  StdinFrom in(input);
  testing::internal::CaptureStdout();
  const int status = PkzipMain(args);
  // Taking the text also ends the capture. gtest allows one standard output capture at a time, so
  // the next call depends on this.
  return {status, testing::internal::GetCapturedStdout()};
}

// The comment in a file of its own, outside the archive's folder.
struct CommentFile {
  // dir has to stay declared before path: members are initialized in that order, and path is built
  // from dir.path. The constructor body writes the file once both exist. Being outside the
  // archive's folder, the note does not show up in the folder.Names() checks.
  e2e::TempDir dir;
  std::string path = dir.path + "/note.txt";
  explicit CommentFile(const std::string& bytes) { e2e::WriteFile(path, bytes); }
};

TEST(PkzipComment, AcceptsOnlyTheCommentCommandLine) {
  // In order: no arguments, the switch alone, another switch, an archive without a switch, two
  // archives, and an empty archive name.
  const std::vector<Args> refused = {{}, {"-z"}, {"-x", "A.ZIP"}, {"A.ZIP"}, {"-z", "A.ZIP", "B.ZIP"}, {"-z", ""}};
  for (const Args& args : refused) {
    // The size printed on failure narrows the case down but does not always name it: {"-z"} and
    // {"A.ZIP"} both print 1.
    EXPECT_EQ(PkzipMain(args), kBadCommandLine) << args.size();
  }
}

TEST(PkzipComment, SetsTheCommentFromStandardInputAndRemovesItWithTheEmptyDevice) {
  DriveFolder folder;
  const std::string path = MakeZip(folder);
  // Kept to show that setting a comment and then removing it gives back the same bytes, not merely
  // an archive without a comment.
  const std::string original = e2e::ReadFile(path);
  const CommentFile note(kArtComment);

  const StandInRun set = Pkzip({"-z", "F:\\DEMO.ZIP"}, note.path);
  EXPECT_EQ(set.status, 0);
  EXPECT_NE(set.out.find("PKZIP: comment set on F:\\DEMO.ZIP (" + std::to_string(kArtComment.size()) + " bytes)\n"),
            std::string::npos)
      << set.out;
  EXPECT_EQ(OwnZipComment(path), kArtComment);
  // A second reading by the real unzip, so the check does not rest on OwnZipComment alone.
  EXPECT_NE(RunTool(".", {"unzip", "-z", path}).out.find(cmdtest::AsUnzipShowsIt(kArtComment)), std::string::npos);
  cmdtest::ExpectUnzipTestsOk(path);

  // An upper-case switch, a lower-case drive, a forward slash and mixed case must still reach
  // demo.zip, while the message repeats the name as it was typed.
  const StandInRun removed = Pkzip({"-Z", "f:/Demo.Zip"}, "/dev/null");
  EXPECT_EQ(removed.status, 0);
  EXPECT_NE(removed.out.find("PKZIP: comment removed from f:/Demo.Zip\n"), std::string::npos) << removed.out;
  EXPECT_EQ(e2e::ReadFile(path), original);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"demo.zip"});
}

TEST(PkzipComment, AnArchiveReachedThroughALinkKeepsItsLinkAndTheTargetChanges) {
  DriveFolder folder;
  ASSERT_EQ(::mkdir((folder / "store").c_str(), 0755), 0);
  MakeZip(folder);
  // The link's target is relative, so it resolves from the folder that holds LINK.ZIP and not from
  // the working directory.
  ASSERT_EQ(::rename((folder / "demo.zip").c_str(), (folder / "store/demo.zip").c_str()), 0);
  ASSERT_EQ(::symlink("store/demo.zip", (folder / "LINK.ZIP").c_str()), 0);
  const CommentFile note("via the link\r\n");

  EXPECT_EQ(Pkzip({"-z", "F:\\LINK.ZIP"}, note.path).status, 0);
  EXPECT_TRUE(S_ISLNK(StatOf(folder / "LINK.ZIP").st_mode));
  char target[64] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back provide it for the
  // string comparison below. 14 is the length of "store/demo.zip": 5 + 1 + 8.
  EXPECT_EQ(::readlink((folder / "LINK.ZIP").c_str(), target, sizeof target - 1), 14);
  EXPECT_STREQ(target, "store/demo.zip");
  EXPECT_EQ(OwnZipComment(folder / "store/demo.zip"), "via the link\r\n");
  cmdtest::ExpectUnzipTestsOk(folder / "store/demo.zip");
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"LINK.ZIP", "store"}));
}

TEST(PkzipComment, KeepsModeOwnerAndDate) {
  DriveFolder folder;
  const std::string path = MakeZip(folder);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Giving a file to another user needs root. Without it the owner checks below still run, but
  // with the ids the file already had.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
  }
  const struct timespec dated[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), dated, 0), 0);
  // Taken after the mode, owner and date are set, so it holds the values that the replacement file
  // must carry over.
  const struct stat before = StatOf(path);
  const CommentFile note("mode and owner");

  EXPECT_EQ(Pkzip({"-z", "F:\\DEMO.ZIP"}, note.path).status, 0);
  const struct stat after = StatOf(path);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took its place
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtim.tv_sec, 978307200);  // the upload date stays
  EXPECT_EQ(OwnZipComment(path), "mode and owner");
}

// Each case leaves the archive as it was, says why, and ends non-zero.
TEST(PkzipComment, RefusalsLeaveTheArchiveUnchanged) {
  struct Case {
    const char* label;
    std::string archive;  // DOS name
    std::string input;    // the comment bytes; "/dir" reads a folder
    mode_t mode;
    const char* says;
    int status;
  };
  // The long comment is one byte over the limit, 65536 against 65535. Status 3 marks an input that
  // cannot be used as a comment; the other refusals end with 1.
  const std::vector<Case> cases = {
      {"read-only archive", "F:\\DEMO.ZIP", "x", 0444, "archive is read-only", 1},
      {"missing archive", "F:\\NONE.ZIP", "x", 0644, "F:\\NONE.ZIP: archive not found", 1},
      {"comment too long", "F:\\DEMO.ZIP", std::string(kZipCommentMax + 1, 'c'), 0644, "(at most 65535 bytes)", 1},
      {"a folder as input", "F:\\DEMO.ZIP", "/dir", 0644, "the comment input is not a file", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DriveFolder folder;
    const std::string path = MakeZip(folder);
    const std::string original = e2e::ReadFile(path);
    // Mode bits do not stop root from writing, yet the 0444 case has no skip for root: the refusal
    // is expected there too.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const CommentFile note(c.input);
    // For "/dir" the note's own folder becomes standard input, and the file written into it goes
    // unread.
    const StandInRun run = Pkzip({"-z", c.archive}, c.input == "/dir" ? note.dir.path : note.path);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_EQ(e2e::ReadFile(path), original);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"demo.zip"});
  }
}

TEST(PkzipComment, AFolderThatRefusesNewFilesLeavesTheArchiveUnchanged) {
  DriveFolder folder;
  const std::string path = MakeZip(folder);
  const std::string original = e2e::ReadFile(path);
  const CommentFile note("no room");
  // Taken only after the archive and the note exist, since it is meant to stop new files in the
  // folder. Declared after folder, it is also destroyed before it.
  const cmdtest::FolderLock lock(folder.dir.path);
  if (!lock.locked) GTEST_SKIP() << "this process can create files in any folder";

  const StandInRun run = Pkzip({"-z", "F:\\DEMO.ZIP"}, note.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("no temporary file"), std::string::npos) << run.out;
  EXPECT_EQ(e2e::ReadFile(path), original);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"demo.zip"});
}

// A disk that fills up while the new copy is written: the write fails with
// EFBIG under a file size limit, in a child so the limit stays there.
TEST(PkzipComment, AWriteThatCannotCompleteLeavesTheArchiveUnchanged) {
  DriveFolder folder;
  const std::string path = MakeZip(folder);
  const std::string original = e2e::ReadFile(path);
  // Ensures that a full copy cannot fit under the 1024-byte limit set in the child.
  ASSERT_GT(original.size(), 2048u);
  const CommentFile note("full disk");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ would kill the child at the first write past the limit;
    // ignored, it lets the write return an error that PkzipMain can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {1024, 1024};
    const int in = ::open(note.path.c_str(), O_RDONLY);
    // Status 100 keeps a failed setup apart from the expected 1. Leaving through _exit also keeps
    // the child from running the destructors and exit handlers of the copied test process.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || in < 0 || ::dup2(in, 0) < 0) ::_exit(100);
    ::_exit(PkzipMain({"-z", "F:\\DEMO.ZIP"}));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(e2e::ReadFile(path), original);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"demo.zip"});
}

}  // namespace
}  // namespace dwv::cmd
