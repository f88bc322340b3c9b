// The processor-time bound of an in-process read ends the command itself:
// in a child that spins as a reader caught in a loop inside libarchive
// does, the handler must write the lines prepared for the names finished so
// far, remove what is half-written and end with status 1.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archivers/dwvcmd_process.h"
#include "archivers/read_deadline.h"
#include "archivers/signal_cleanup.h"

namespace dwv::cmd {
namespace {

// Far above the bound's few seconds of processor time, so only a bound
// without effect runs into it.
constexpr int kEndTimeoutMs = 30000;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs a read caught in a loop in a child whose processor-time limit is
// first set to `start` (null: the test's own), and checks how it ended.
void ExpectTheProcessorTimeBoundEndsTheLoop(const struct rlimit* start) {
  e2e::TempDir dir;
  const std::string out = dir.path + "/screen.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (start != nullptr && ::setrlimit(RLIMIT_CPU, start) != 0) ::_exit(99);
    const int screen = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (screen < 0 || ::dup2(screen, STDOUT_FILENO) < 0) ::_exit(100);
    const int folder = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    static const std::vector<std::string> names = {"FILE_ID.DIZ", "DESC.SDI"};
    static DeadlineTexts texts;
    texts.screen[0] = {"cpu: none\n", "cpu: FILE_ID.DIZ\n", "cpu: DESC.SDI\n", "cpu: both\n"};
    texts.screen[1] = {"wall: none\n", "wall: FILE_ID.DIZ\n", "wall: DESC.SDI\n", "wall: both\n"};
    if (folder < 0 || !ArmReadDeadline(folder, names, texts, -1)) ::_exit(101);
    // FILE_ID.DIZ is finished during the read; a member file is still
    // being written when the bound comes.
    if (::close(::openat(folder, "FILE_ID.DIZ", O_WRONLY | O_CREAT, 0644)) != 0) ::_exit(102);
    const int half = ::openat(folder, ".dwvm-0a1b2c3d", O_WRONLY | O_CREAT, 0644);
    if (half < 0 || ::write(half, "cut", 3) != 3) ::_exit(103);
    if (RegisterForCleanup(folder, ".dwvm-0a1b2c3d", CleanupKind::kFile) < 0) ::_exit(104);
    volatile unsigned long long spin = 0;
    while (true) spin = spin + 1;
  }
  int status = 0;
  const bool ended = cmdtest::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kEndTimeoutMs);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the processor-time bound did not end the loop";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(cmdtest::FileText(out), "cpu: FILE_ID.DIZ\n");
  EXPECT_TRUE(Exists(dir.path + "/FILE_ID.DIZ"));
  EXPECT_FALSE(Exists(dir.path + "/.dwvm-0a1b2c3d")) << "the half-written member file was left";
}

TEST(ReadDeadline, AReadCaughtInALoopEndsWithItsLinesAndNothingHalfWritten) {
  ExpectTheProcessorTimeBoundEndsTheLoop(nullptr);
}

// A processor-time limit of the sysop's that is finite but higher than the
// read's bound is lowered to the bound as an unlimited one is: the read
// ends at the processor-time bound, not later at the wall-time one.
TEST(ReadDeadline, AHigherFiniteProcessorLimitIsLoweredToTheBound) {
  const rlim_t high = static_cast<rlim_t>(kReadWallSeconds) * 5;
  struct rlimit own {};
  ASSERT_EQ(::getrlimit(RLIMIT_CPU, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < high + 1) GTEST_SKIP() << "the hard processor limit is lower";
  const struct rlimit start = {high, high + 1};
  ExpectTheProcessorTimeBoundEndsTheLoop(&start);
}

}  // namespace
}  // namespace dwv::cmd
