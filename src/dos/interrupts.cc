#include "dos/interrupts.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace dwv {

namespace {

constexpr int kTakenSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGTSTP,
                                 SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gRecorded[sizeof kTakenSignals / sizeof kTakenSignals[0]];
bool gRecordedValid = false;

volatile InterruptHandler gBreakKey = nullptr;
volatile InterruptHandler gFatalHook = nullptr;
volatile InterruptHandler gBeforeStop = nullptr;
volatile InterruptHandler gAfterContinue = nullptr;
InterruptHandler gCtrlC = nullptr;
std::uint8_t gDosBreakChecking = 1;

extern "C" void OnBreakSignal(int) {
  const InterruptHandler h = gBreakKey;
  if (h != nullptr) h();
}

extern "C" void OnFatalSignal(int sig) {
  const InterruptHandler h = gFatalHook;
  if (h != nullptr) h();
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void OnSuspendSignal(int) {
  const int saved = errno;
  const InterruptHandler before = gBeforeStop;
  if (before != nullptr) before();
  raise(SIGSTOP);  // returns once the process is continued
  const InterruptHandler after = gAfterContinue;
  if (after != nullptr) after();
  errno = saved;
}

// Whether `sig` is one sent from outside (a key, kill, a hang-up) that was
// ignored when the dispositions were recorded.
bool StartedIgnored(int sig) {
  if (!gRecordedValid) return false;
  if (sig != SIGINT && sig != SIGTERM && sig != SIGHUP && sig != SIGQUIT && sig != SIGTSTP) return false;
  for (std::size_t i = 0; i < sizeof kTakenSignals / sizeof kTakenSignals[0]; ++i) {
    if (kTakenSignals[i] == sig)
      return (gRecorded[i].sa_flags & SA_SIGINFO) == 0 && gRecorded[i].sa_handler == SIG_IGN;
  }
  return false;
}

void Install(int sig, void (*handler)(int), int flags) {
  // What the program was started with ignored stays ignored, as whoever
  // started it asked (nohup, a background job of a shell without job control).
  if (StartedIgnored(sig)) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void RecordVectorSet() {
  for (std::size_t i = 0; i < sizeof kTakenSignals / sizeof kTakenSignals[0]; ++i)
    sigaction(kTakenSignals[i], nullptr, &gRecorded[i]);
  gRecordedValid = true;
  // A closed pipe on standard output and a file grown past its size limit
  // are failed writes that the program reports, not silent deaths.
  Install(SIGPIPE, SIG_IGN, 0);
  Install(SIGXFSZ, SIG_IGN, 0);
}

void RestoreVectorSet() {
  if (!gRecordedValid) return;
  for (std::size_t i = 0; i < sizeof kTakenSignals / sizeof kTakenSignals[0]; ++i)
    sigaction(kTakenSignals[i], &gRecorded[i], nullptr);
}

void HoldEndingSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

void SetBreakKeyHandler(InterruptHandler handler) {
  gBreakKey = handler;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) Install(sig, OnBreakSignal, SA_RESTART);
}

void SetFatalSignalHook(InterruptHandler hook) {
  gFatalHook = hook;
  for (int sig : kFatalSignals) Install(sig, OnFatalSignal, SA_RESETHAND);
}

void SetSuspendHooks(InterruptHandler beforeStop, InterruptHandler afterContinue) {
  gBeforeStop = beforeStop;
  gAfterContinue = afterContinue;
  Install(SIGTSTP, OnSuspendSignal, SA_RESTART);
}

void SetCtrlCHandler(InterruptHandler handler) { gCtrlC = handler; }

void RaiseCtrlC() {
  if (gCtrlC != nullptr) gCtrlC();
}

std::uint8_t DosGetBreakChecking() { return gDosBreakChecking; }
void DosSetBreakChecking(std::uint8_t value) { gDosBreakChecking = value; }

}  // namespace dwv
