// Signals and the time limit while a command forked by the command server
// runs: COMSPEC is the build's dwvcmd (the one that comes with the program,
// so it is served), and the command it runs is the test child program. The
// program runs as a forked copy of the test process (a helper), so no signal
// reaches the test process itself. Every wait is bounded: a signal without
// effect fails the test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "server/command_server.h"
#include "dos/dos_test_folder.h"
#include "dos/interrupts.h"
#include "exec/exec_test_support.h"
#include "exec/run_command.h"

namespace dwv {
namespace {

using dostest::TempDir;
using exectest::EnvGuard;
using exectest::ForkHelper;
using exectest::ProcessEnded;
using exectest::ReadChildLog;
using exectest::WaitForLogKey;
using exectest::WaitHelper;
using exectest::WaitUntil;

void IgnoreEvent(std::uint8_t, std::uint16_t) {}

enum : int { kNotServed = 1, kFirstRunNotZero = 2, kSecondRunNotZero = 4 };

// The build folder as drive Y, so the paths fit into a DOS command line.
struct ServedFixture : ::testing::Test {
  TempDir folder;
  std::string log = folder / "child.log";
  EnvGuard drive{"DWV_DRIVE_Y", std::string(DWV_BINARY_DIR)};
  EnvGuard logGuard{"DWV_EXEC_CHILD_LOG", log};
  EnvGuard comspecGuard{"COMSPEC", "Y:\\dwvcmd"};
  EnvGuard timeout{"DWV_COMMAND_TIMEOUT", "60"};

  pid_t FirstPid(const std::string& key = "pid") {
    auto entries = ReadChildLog(log);
    return entries[key].empty() ? -1 : static_cast<pid_t>(std::stol(entries[key].front()));
  }
};

std::string ChildCommand(const std::string& what) { return "Y:\\dwv_exec_child \"" + what + "\""; }

// The helper: a program started under nohup (SIGHUP ignored) runs `command`
// through the served dwvcmd, then "exit 4".
int HelperRuns(const std::string& command) {
  ::signal(SIGHUP, SIG_IGN);
  RecordVectorSet();
  SetBreakKeyHandler([] {});
  int found = 0;
  if (RunCommand(Str255(ChildCommand(command)), true, IgnoreEvent) != 0) found |= kFirstRunNotZero;
  if (CommandServerPid() <= 0) found |= kNotServed;
  if (RunCommand(Str255(ChildCommand("exit 4")), true, IgnoreEvent) != 0) found |= kSecondRunNotZero;
  EndCommandServer();
  return found;
}

TEST_F(ServedFixture, CtrlCReachesTheCommandsGroupAndNohupReachesTheCommand) {
  const pid_t helper = ForkHelper([] { return HelperRuns("sleep 30"); });
  ASSERT_TRUE(WaitForLogKey(log, "mask"));
  const pid_t childPid = FirstPid();
  ::kill(helper, SIGINT);
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(childPid); }, 10000)) << "Ctrl-C did not reach the command";
  const int found = WaitHelper(helper);
  EXPECT_NE(found, -1);
  EXPECT_EQ(found & kNotServed, 0);
  auto entries = ReadChildLog(log);
  EXPECT_EQ(entries["sighup"].front(), "ignored");
  EXPECT_EQ(entries["sigint"].front(), "default");
  EXPECT_EQ(entries["mask"].front(), "0");
  EXPECT_EQ(entries["tty"].front(), "yes");
  EXPECT_EQ(entries["ctty"].front(), "no");
}

TEST_F(ServedFixture, TermEndsTheCommandsWholeGroup) {
  const pid_t helper = ForkHelper([] { return HelperRuns("family 30"); });
  ASSERT_TRUE(WaitForLogKey(log, "grandchild"));
  const pid_t childPid = FirstPid();
  const pid_t grandchild = FirstPid("grandchild");
  ::kill(helper, SIGTERM);
  EXPECT_NE(WaitHelper(helper), -1);
  EXPECT_TRUE(ProcessEnded(childPid));
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(grandchild); }, 5000));
}

TEST_F(ServedFixture, CtrlZStopsTheCommandWithTheProgramAndContinuesIt) {
  const pid_t helper = ForkHelper([] { return HelperRuns("sleep 30"); });
  ASSERT_TRUE(WaitForLogKey(log, "mask"));
  const pid_t childPid = FirstPid();
  ::kill(helper, SIGTSTP);
  int status = 0;
  EXPECT_TRUE(WaitUntil([&] { return ::waitpid(helper, &status, WNOHANG | WUNTRACED) == helper; }));
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(WaitUntil([&] { return exectest::ProcessState(childPid) == 'T'; }));
  ::kill(helper, SIGCONT);
  EXPECT_TRUE(WaitUntil([&] {
    const char s = exectest::ProcessState(childPid);
    return s != 'T' && s != 't';
  }));
  ::kill(helper, SIGTERM);
  EXPECT_NE(WaitHelper(helper), -1);
  EXPECT_TRUE(ProcessEnded(childPid));
}

TEST_F(ServedFixture, ACommandPastTheTimeLimitEndsWithItsGroupAndTheNextOneRuns) {
  EnvGuard shortLimit("DWV_COMMAND_TIMEOUT", "1");
  const pid_t helper = ForkHelper([] { return HelperRuns("family 30"); });
  EXPECT_EQ(WaitHelper(helper, 20000), 0);
  EXPECT_TRUE(ProcessEnded(FirstPid()));
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(FirstPid("grandchild")); }, 5000));
  EXPECT_EQ(ReadChildLog(log)["tail"].back(), "exit 4");
}

}  // namespace
}  // namespace dwv
