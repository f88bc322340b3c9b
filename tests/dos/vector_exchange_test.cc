// The vector exchange as signal dispositions, in a forked copy of the test
// process (the exchange changes process-wide state).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "dos/dos_output.h"
#include "dos/interrupts.h"
#include "support/child_steps.h"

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

// "" when every step holds, else the name of the first that does not.
std::string ExchangeSteps() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGHUP, SIG_IGN);
  RecordVectorSet();
  SetBreakKeyHandler(OnBreak);
  void (*const programInt)(int) = Handler(SIGINT);
  if (programInt == SIG_DFL || programInt == SIG_IGN) return "the program's SIGINT handler";
  if (Handler(SIGPIPE) != SIG_IGN) return "SIGPIPE as the program sets it";  // the program's own setting
  DosOutputVector hook = DosOwnOutputServices();
  hook.displayChar = OtherDisplayChar;
  SetRecordedOutputVector(hook);

  ExchangeVectorSet();  // the recorded set is in force, the signals held
  if (Handler(SIGINT) != SIG_DFL || Handler(SIGPIPE) != SIG_DFL || Handler(SIGHUP) != SIG_IGN)
    return "the recorded dispositions in force";
  if (!Blocked(SIGINT) || !Blocked(SIGTERM) || !Blocked(SIGTSTP)) return "the signals held";
  if (!(DosGetOutputVector() == hook)) return "the recorded output vector in force";
  ::raise(SIGINT);  // held: it must reach the program's handler, not end the process

  ExchangeVectorSet();  // the program's handlers are back
  if (Handler(SIGINT) != programInt || Handler(SIGPIPE) != SIG_IGN) return "the program's handlers back";
  if (Blocked(SIGINT) || Blocked(SIGTERM)) return "the signals let go";
  if (!(DosGetOutputVector() == DosOwnOutputServices()) || !(RecordedOutputVector() == hook))
    return "the output vectors back";
  return "";
}

TEST(VectorExchange, RecordedSetInForceWithTheSignalsHeldThenTheProgramsBack) {
  EXPECT_EQ(testsupport::StepsInChild(ExchangeSteps), "");
}

}  // namespace
}  // namespace dwv
