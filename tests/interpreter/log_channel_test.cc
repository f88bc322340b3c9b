// The built dwvcmd given a run log's channel, as dirweave gives it one: its
// words go there, one record each, and never into the file DWV_RUN_LOG
// names; no program it starts holds the channel or finds DWV_LOG_FD.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "runlog/run_log.h"
#include "support/bounded_wait.h"

namespace dwv::cmd {
namespace {

constexpr int kRunMs = 30000;

// Runs dwvcmd with "/C `command`" in `cwd`, the write end of a pipe at the
// channel's number and DWV_LOG_FD naming it, DWV_RUN_LOG naming `log`; what
// came over the channel (everything, once dwvcmd has ended), or "<failed>".
std::string RunWithChannel(const std::string& command, const std::string& cwd, const std::string& log,
                           const std::string& area) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return "<failed>";
  const std::string program = e2e::BinaryPath("dwvcmd");
  const std::string tail = "/C " + command;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int in = ::open("/dev/null", O_RDWR);
    if (in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(in, 1);
    ::dup2(in, 2);
    ::dup2(ends[1], kRunLogChannelFd);
    ::setenv(kRunLogChannelVariable, std::to_string(kRunLogChannelFd).c_str(), 1);
    ::setenv("DWV_RUN_LOG", log.c_str(), 1);
    ::setenv("DWV_DRIVE_F", area.c_str(), 1);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(tail.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(121);
  }
  ::close(ends[1]);
  std::string said;
  char buffer[4096];
  for (int waited = 0; waited < kRunMs; waited += 100) {
    struct pollfd fd = {ends[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  if (testsupport::WaitBounded(pid, kRunMs) == -2) return "<failed>";
  return said;
}

TEST(LogChannel, TheInterpretersWordsGoOverItsChannelAlone) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  e2e::TempDir area;
  e2e::TempDir work;
  const std::string log = work.path + "/run.log";
  EXPECT_EQ(RunWithChannel("pkunzip -o F:\\MISSING.ZIP FILE_ID.DIZ DESC.SDI", work.path, log, area.path),
            "pkunzip: archive not found; \n");
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(LogChannel, NoProgramTheInterpreterStartsHoldsTheChannel) {
  e2e::TempDir area;
  e2e::TempDir work;
  const std::string log = work.path + "/run.log";
  const std::string said = RunWithChannel(
      "/bin/sh -c \"readlink /proc/self/fd/" + std::to_string(kRunLogChannelFd) + " >LINK.TXT; env >ENV.TXT\"",
      work.path, log, area.path);
  EXPECT_EQ(said, "");
  EXPECT_EQ(e2e::ReadFile(work.path + "/LINK.TXT"), "") << "the program holds the channel";
  const std::string env = e2e::ReadFile(work.path + "/ENV.TXT");
  EXPECT_NE(env.find("DWV_RUN_LOG="), std::string::npos) << env;
  EXPECT_EQ(env.find(std::string(kRunLogChannelVariable) + "="), std::string::npos) << env;
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace dwv::cmd
