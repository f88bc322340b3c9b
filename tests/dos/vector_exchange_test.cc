// The vector exchange as signal dispositions, in a forked copy of the test
// process (the exchange changes process-wide state).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos_output.h"
#include "dos/interrupts.h"

namespace dwv {
namespace {

void OnBreak() {}
void OtherDisplayChar(std::uint8_t) {}

bool Blocked(int sig) {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

void (*Handler(int sig))(int) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

// Exit code 0 when every step holds, else the number of the first that
// does not.
int ExchangeSteps() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGHUP, SIG_IGN);
  RecordVectorSet();
  SetBreakKeyHandler(OnBreak);
  void (*const programInt)(int) = Handler(SIGINT);
  if (programInt == SIG_DFL || programInt == SIG_IGN) return 1;
  if (Handler(SIGPIPE) != SIG_IGN) return 2;  // the program's own setting
  DosOutputVector hook = DosOwnOutputServices();
  hook.displayChar = OtherDisplayChar;
  SetRecordedOutputVector(hook);

  ExchangeVectorSet();  // the recorded set is in force, the signals held
  if (Handler(SIGINT) != SIG_DFL || Handler(SIGPIPE) != SIG_DFL || Handler(SIGHUP) != SIG_IGN) return 3;
  if (!Blocked(SIGINT) || !Blocked(SIGTERM) || !Blocked(SIGTSTP)) return 4;
  if (!(DosGetOutputVector() == hook)) return 5;
  ::raise(SIGINT);  // held: it must reach the program's handler, not end the process

  ExchangeVectorSet();  // the program's handlers are back
  if (Handler(SIGINT) != programInt || Handler(SIGPIPE) != SIG_IGN) return 6;
  if (Blocked(SIGINT) || Blocked(SIGTERM)) return 7;
  if (!(DosGetOutputVector() == DosOwnOutputServices()) || !(RecordedOutputVector() == hook)) return 8;
  return 0;
}

TEST(VectorExchange, RecordedSetInForceWithTheSignalsHeldThenTheProgramsBack) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(ExchangeSteps());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace dwv
