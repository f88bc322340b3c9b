// SIGINT, SIGTERM and SIGHUP end dwvcmd at once, whatever it is doing, with
// what it was writing removed: first the handler itself in a child that
// spins as a reader caught in a loop does, then the real dwvcmd cut while a
// host tool runs and while it writes the hidden copy of an archive.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "archivers/comment_fixture.h"
#include "archivers/dwvcmd_process.h"
#include "archivers/signal_cleanup.h"
#include "support/process_probe.h"
#include "support/sorted_names.h"

namespace dwv::cmd {
namespace {

using cmdtest::DriveFolder;
using cmdtest::WaitUntil;

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Bounds of the waits: far above what the handler takes, so only a signal
// without effect runs into them.
constexpr int kEndTimeoutMs = 10000;
constexpr int kStartTimeoutMs = 20000;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A child that registers what it writes and then loops without looking at
// anything, as libarchive does on a crafted archive. It tells the parent
// through a pipe when it is in the loop.
pid_t StartSpinningChild(const std::string& folder, bool ignoreHangup, int& readyFd) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(ready[1]);
    readyFd = ready[0];
    return pid;
  }
  ::close(ready[0]);
  for (const int sig : kEndSignals) ::signal(sig, ignoreHangup && sig == SIGHUP ? SIG_IGN : SIG_DFL);
  EndOnSignalsWithCleanup();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const int half = ::openat(dir, "HALF.DIZ", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool made = dir >= 0 && half >= 0 && ::write(half, "cut", 3) == 3 && ::mkdirat(dir, ".dwvx-test", 0700) == 0 &&
                    ::mkdirat(dir, ".dwvx-test/out", 0700) == 0 &&
                    ::close(::openat(dir, ".dwvx-test/out/PART", O_WRONLY | O_CREAT, 0644)) == 0 &&
                    ::symlinkat(folder.c_str(), dir, ".dwvx-test/out/link") == 0 &&
                    ::close(::openat(dir, "DONE.DIZ", O_WRONLY | O_CREAT, 0644)) == 0;
  int halfSlot = RegisterForCleanup(dir, "HALF.DIZ", CleanupKind::kFile);
  int treeSlot = RegisterForCleanup(dir, ".dwvx-test", CleanupKind::kTree);
  int doneSlot = RegisterForCleanup(dir, "DONE.DIZ", CleanupKind::kFile);
  ForgetCleanup(doneSlot);  // finished: it stays
  if (!made || halfSlot < 0 || treeSlot < 0 || doneSlot != -1) ::_exit(100);
  if (::write(ready[1], "r", 1) != 1) ::_exit(101);
  volatile unsigned long long spin = 0;
  while (true) spin = spin + 1;
}

TEST(EndSignals, AReaderCaughtInALoopEndsOnEachSignalWithWhatItWroteRemoved) {
  for (const int sig : kEndSignals) {
    SCOPED_TRACE(strsignal(sig));
    e2e::TempDir dir;
    int readyFd = -1;
    const pid_t child = StartSpinningChild(dir.path, false, readyFd);
    ASSERT_GT(child, 0);
    char ready = 0;
    ASSERT_EQ(::read(readyFd, &ready, 1), 1) << "the child could not set up";
    ::close(readyFd);

    ASSERT_EQ(::kill(child, sig), 0);
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kEndTimeoutMs);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the signal did not end the loop";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(Exists(dir.path + "/HALF.DIZ"));
    EXPECT_FALSE(Exists(dir.path + "/.dwvx-test"));
    EXPECT_TRUE(Exists(dir.path + "/DONE.DIZ"));
    EXPECT_TRUE(Exists(dir.path + "/."));  // the link in the folder was not followed
  }
}

TEST(EndSignals, ASignalIgnoredAtStartStaysIgnored) {
  e2e::TempDir dir;
  int readyFd = -1;
  const pid_t child = StartSpinningChild(dir.path, true, readyFd);
  ASSERT_GT(child, 0);
  char ready = 0;
  ASSERT_EQ(::read(readyFd, &ready, 1), 1);
  ::close(readyFd);
  // Both are pending together: SIGHUP, the lower number, would be taken
  // first if it were caught.
  ::kill(child, SIGSTOP);
  ::kill(child, SIGHUP);
  ::kill(child, SIGTERM);
  ::kill(child, SIGCONT);
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kEndTimeoutMs);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(Exists(dir.path + "/HALF.DIZ"));
}

// The comment change of an ARJ runs the host arj in a private folder beside
// the archive. A stand-in arj waits there.
TEST(DwvcmdSignals, ACutArjCommentChangeLeavesTheArchiveAndRemovesItsFolder) {
  for (const int sig : kEndSignals) {
    SCOPED_TRACE(strsignal(sig));
    DriveFolder folder;
    const std::string path = cmdtest::MakeArj(folder);
    e2e::WriteFile(folder / "note.txt", "cut short\r\n");
    const std::string original = e2e::ReadFile(path);
    const e2e::TempDir bin;
    const std::string nap = testsupport::UniqueSleepSeconds();
    cmdtest::WriteScript(bin.path + "/arj", "exec sleep " + nap + "\n");
    const std::vector<std::string> before = folder.Names();

    cmdtest::RunningProgram run(
        cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("arj f -zF:\\NOTE.TXT F:\\DEMO.ARJ"), folder.dir.path,
        {{"DWV_DRIVE_F", folder.dir.path}, {"PATH", cmdtest::PathWith(bin.path)}}, bin.path + "/out");
    ASSERT_TRUE(WaitUntil([&] { return testsupport::ProcessWithCommandLine({"sleep", nap}) > 0; }, kStartTimeoutMs)) << run.Output();
    const pid_t tool = testsupport::ProcessWithCommandLine({"sleep", nap});
    EXPECT_EQ(folder.Names().size(), before.size() + 1);  // the private folder

    ASSERT_EQ(::kill(run.pid, sig), 0);
    ASSERT_TRUE(run.EndsWithin(kEndTimeoutMs)) << "the signal did not end dwvcmd";
    EXPECT_TRUE(run.EndedBySignal(sig)) << run.status;
    EXPECT_EQ(folder.Names(), before);
    EXPECT_EQ(e2e::ReadFile(path), original);
    EXPECT_FALSE(cmdtest::ProcessAlive(tool));
  }
}

// A large ZIP takes a while to copy: dwvcmd is stopped as soon as its hidden
// copy appears, and signalled while stopped in the middle of the copy.
TEST(DwvcmdSignals, ACutZipCommentChangeLeavesTheArchiveWholeAndNoHiddenCopy) {
  DriveFolder folder;
  const std::string big(64u << 20, 'z');
  e2e::WriteFile(folder / "big.dat", big);
  ASSERT_EQ(cmdtest::RunTool(folder.dir.path, {"zip", "-q", "-0", "-X", "big.zip", "big.dat"}).exitCode, 0);
  ::unlink((folder / "big.dat").c_str());
  e2e::WriteFile(folder / "note.txt", "cut short\r\n");
  const std::string original = e2e::ReadFile(folder / "big.zip");
  const std::vector<std::string> before = folder.Names();
  const e2e::TempDir logs;

  for (const int sig : kEndSignals) {
    SCOPED_TRACE(strsignal(sig));
    cmdtest::CopyWatch watch(folder.dir.path);
    cmdtest::RunningProgram run(cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("pkzip -z F:\\BIG.ZIP<F:\\NOTE.TXT"),
                                folder.dir.path, {{"DWV_DRIVE_F", folder.dir.path}}, logs.path + "/out");
    const bool stopped = watch.StopAtTheCopy(run.pid, kStartTimeoutMs);
    ASSERT_TRUE(stopped) << "no hidden copy was made: " << run.Output();
    ASSERT_EQ(folder.Names().size(), before.size() + 1) << "the copy was already in place when dwvcmd stopped";

    ASSERT_EQ(::kill(run.pid, sig), 0);
    ASSERT_EQ(::kill(-run.pid, SIGCONT), 0);
    ASSERT_TRUE(run.EndsWithin(kEndTimeoutMs)) << "the signal did not end dwvcmd";
    EXPECT_TRUE(run.EndedBySignal(sig)) << run.status;
    EXPECT_EQ(folder.Names(), before);
    EXPECT_TRUE(e2e::ReadFile(folder / "big.zip") == original);
  }
  cmdtest::ExpectUnzipTestsOk(folder / "big.zip");
}

// A host tool's scratch folder lies in the current directory (the scratch
// folder of the run); a ZOO goes to lsar first, here one that waits.
TEST(DwvcmdSignals, ACutHostToolRunLeavesNoScratchFolderAndNoTool) {
  for (const int sig : kEndSignals) {
    SCOPED_TRACE(strsignal(sig));
    e2e::TempDir area;
    e2e::TempDir work;
    std::string zoo = "ZOO 2.10 Archive.\x1A";
    zoo.resize(20, '\0');
    zoo += std::string("\xDC\xA7\xC4\xFD", 4);
    zoo.resize(64, '\0');
    e2e::WriteFile(area.path + "/x.zoo", zoo);
    const e2e::TempDir bin;
    const std::string nap = testsupport::UniqueSleepSeconds();
    cmdtest::WriteScript(bin.path + "/lsar", "exec sleep " + nap + "\n");
    cmdtest::WriteScript(bin.path + "/unar", "exit 1\n");

    cmdtest::RunningProgram run(cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("zoo xSO F:\\X.ZOO FILE_ID.DIZ DESC.SDI"),
                                work.path, {{"DWV_DRIVE_F", area.path}, {"PATH", cmdtest::PathWith(bin.path)}},
                                bin.path + "/out");
    ASSERT_TRUE(WaitUntil([&] { return testsupport::ProcessWithCommandLine({"sleep", nap}) > 0; }, kStartTimeoutMs)) << run.Output();
    const pid_t tool = testsupport::ProcessWithCommandLine({"sleep", nap});
    EXPECT_EQ(testsupport::SortedNames(work.path).size(), 2u);  // the tool's scratch folder and its TMPDIR

    ASSERT_EQ(::kill(run.pid, sig), 0);
    ASSERT_TRUE(run.EndsWithin(kEndTimeoutMs)) << "the signal did not end dwvcmd";
    EXPECT_TRUE(run.EndedBySignal(sig)) << run.status;
    EXPECT_EQ(testsupport::SortedNames(work.path), std::vector<std::string>{});
    EXPECT_FALSE(cmdtest::ProcessAlive(tool));
  }
}

}  // namespace
}  // namespace dwv::cmd
