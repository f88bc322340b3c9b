// Signals and the time limit while a child runs. The tests that signal the
// program run it as a forked copy of the test process (a helper), so a
// signal can never reach the test process itself.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>

#include "dos/dos_test_folder.h"
#include "dos/interrupts.h"
#include "exec/exec_test_support.h"
#include "exec/run_command.h"
#include "exec/run_in_window.h"

namespace dwv {
namespace {

using dostest::TempDir;
using exectest::ChildDosPath;
using exectest::EnvGuard;
using exectest::kChildSeconds;
using exectest::ForkHelper;
using exectest::ProcessEnded;
using exectest::ReadChildLog;
using exectest::WaitForLogKey;
using exectest::WaitHelper;
using exectest::WaitUntil;

void IgnoreEvent(std::uint8_t, std::uint16_t) {}

volatile sig_atomic_t gBreakPressed = 0;
void OnBreak() { gBreakPressed = 1; }

// What the helper found, as bits of its exit code (0: all as it should be).
enum : int {
  kFirstRunNotZero = 1,
  kSecondRunNotZero = 2,
  kBreakPressed = 4,
  kBreakNotPressed = 8,
  kHandlerNotBack = 16,
  kMaskNotBack = 32,
};

// A child's command that runs far longer than any wait of the tests.
std::string Long(const std::string& word) { return word + " " + std::to_string(kChildSeconds); }

// The helper: a program (started under nohup, SIGHUP ignored, unless
// `hupIgnored` is false) with its own Ctrl-Break handler and SIGUSR1 blocked
// runs `command`, then "exit 4".
int HelperRuns(const std::string& command, bool expectBreak, bool hupIgnored = true) {
  if (hupIgnored) ::signal(SIGHUP, SIG_IGN);
  RecordVectorSet();
  SetBreakKeyHandler(OnBreak);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);

  int found = 0;
  if (RunCommand(Str255(command), true, IgnoreEvent) != 0) found |= kFirstRunNotZero;
  if (RunCommand("exit 4", true, IgnoreEvent) != 0) found |= kSecondRunNotZero;
  if (gBreakPressed && !expectBreak) found |= kBreakPressed;
  if (!gBreakPressed && expectBreak) found |= kBreakNotPressed;
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  if (after.sa_handler != before.sa_handler || after.sa_handler == SIG_DFL) found |= kHandlerNotBack;
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  if (sigismember(&mask, SIGUSR1) != 1 || sigismember(&mask, SIGINT) == 1) found |= kMaskNotBack;
  return found;
}

struct SignalFixture : ::testing::Test {
  TempDir folder;
  ChildDosPath child;
  std::string log = folder / "child.log";
  EnvGuard logGuard{"DWV_EXEC_CHILD_LOG", log};
  EnvGuard comspecGuard{"COMSPEC", child.path};
  EnvGuard timeout{"DWV_COMMAND_TIMEOUT", "60"};

  pid_t FirstPid(const std::string& key = "pid") {
    auto entries = ReadChildLog(log);
    return entries[key].empty() ? -1 : static_cast<pid_t>(std::stol(entries[key].front()));
  }
  // A child that a failed test left running goes with its whole group.
  void TearDown() override {
    auto entries = ReadChildLog(log);
    for (const char* key : {"pid", "grandchild"}) {
      for (const std::string& pid : entries[key]) {
        ::kill(-static_cast<pid_t>(std::stol(pid)), SIGKILL);
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
      }
    }
  }
};

// Runs `body` in a helper and gives its exit code, -1 when it did not end
// within the bound.
int InHelper(const std::function<int()>& body) { return WaitHelper(ForkHelper(body)); }

// Ctrl-C during a child ends it and presses Ctrl-Break, which ends the run
// (the console services it); the program's handlers and mask are back.
TEST_F(SignalFixture, CtrlCEndsTheChildAndPressesCtrlBreak) {
  const pid_t helper = ForkHelper([] { return HelperRuns(Long("sleep"), true); });
  ASSERT_TRUE(WaitForLogKey(log, "mask"));
  ::kill(helper, SIGINT);
  EXPECT_EQ(WaitHelper(helper), 0);
  EXPECT_TRUE(ProcessEnded(FirstPid()));
  auto entries = ReadChildLog(log);
  ASSERT_EQ(entries["tail"].size(), 2u);
  EXPECT_EQ(entries["tail"][1], "/C exit 4");
  // The child started with the dispositions of program start and no mask.
  EXPECT_EQ(entries["sigint"].front(), "default");
  EXPECT_EQ(entries["sighup"].front(), "ignored");
  EXPECT_EQ(entries["sigpipe"].front(), "default");
  EXPECT_EQ(entries["mask"].front(), "0");
}

TEST_F(SignalFixture, InterruptTermAndHangUpEndTheChildsWholeGroupThenPressCtrlBreak) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::remove(log.c_str());
    const pid_t helper = ForkHelper([] { return HelperRuns(Long("family"), true, false); });
    ASSERT_TRUE(WaitForLogKey(log, "grandchild"));
    const pid_t childPid = FirstPid();
    const pid_t grandchild = FirstPid("grandchild");
    ::kill(helper, sig);
    EXPECT_EQ(WaitHelper(helper), 0);
    EXPECT_TRUE(ProcessEnded(childPid));
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(grandchild); }, 5000));
    TearDown();
  }
}

TEST_F(SignalFixture, CtrlZStopsTheChildWithTheProgramAndContinuesIt) {
  const pid_t helper = ForkHelper([] { return HelperRuns(Long("sleep"), true); });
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
  ::kill(helper, SIGINT);
  EXPECT_EQ(WaitHelper(helper), 0);
  EXPECT_TRUE(ProcessEnded(childPid));
}

// The time limit, in a helper whose wait is bounded: a limit that does
// nothing leaves the helper waiting for a child of kChildSeconds.
TEST_F(SignalFixture, ChildPastTheTimeLimitIsEndedWithItsChildrenAndTheRunGoesOn) {
  EnvGuard shortLimit("DWV_COMMAND_TIMEOUT", "1");
  EXPECT_EQ(InHelper([] {
              if (RunCommand(Str255(Long("family")), true, IgnoreEvent) != 0) return 1;
              return RunCommand("exit 0", true, IgnoreEvent) != 0 ? 2 : 0;
            }),
            0);
  const pid_t childPid = FirstPid();
  const pid_t grandchild = FirstPid("grandchild");
  EXPECT_TRUE(ProcessEnded(childPid));
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(grandchild); }, 5000));
  EXPECT_EQ(ReadChildLog(log)["tail"].back(), "/C exit 0");
}

TEST_F(SignalFixture, ChildThatNeverStopsPrintingMeetsTheTimeLimitToo) {
  EnvGuard shortLimit("DWV_COMMAND_TIMEOUT", "1");
  EXPECT_EQ(InHelper([] { return RunInWindow("flood 0", true, 1, 4, 80, 15, 7) != 0 ? 1 : 0; }), 0);
  EXPECT_TRUE(ProcessEnded(FirstPid()));
}

TEST_F(SignalFixture, ChildThatIgnoresTermIsKilledAfterTheGrace) {
  EnvGuard shortLimit("DWV_COMMAND_TIMEOUT", "1");
  EXPECT_EQ(InHelper([] { return RunCommand(Str255(Long("stubborn")), true, IgnoreEvent) != 0 ? 1 : 0; }), 0);
  EXPECT_EQ(exectest::LogValue(log, "stubborn"), "yes");
  EXPECT_TRUE(ProcessEnded(FirstPid()));
}

}  // namespace
}  // namespace dwv
