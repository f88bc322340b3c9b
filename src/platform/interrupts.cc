/*
 * Routes process signals to installed handlers and later puts back the dispositions found at the
 * start. Recording must come before the setters, or a restore would bring back the handlers
 * installed here. The signal functions fetch their hooks from shared globals and skip a null one.
 */
#include "platform/interrupts.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace dwv {

namespace {

constexpr int kTakenSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGTSTP,
                                 SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Entry i belongs to kTakenSignals[i]; recording and restoring both rely on this order.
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
  // The raised signal stays blocked until this handler returns; then the default action ends the
  // process, so its parent sees the original signal as the cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void OnSuspendSignal(int) {
  // The interrupted code may be about to test errno, which the hooks can change.
  const int saved = errno;
  const InterruptHandler before = gBeforeStop;
  if (before != nullptr) before();
  raise(SIGSTOP);  // returns once the process is continued
  const InterruptHandler after = gAfterContinue;
  if (after != nullptr) after();
  errno = saved;
}

}  // namespace

void RecordVectorSet() {
  for (std::size_t i = 0; i < sizeof kTakenSignals / sizeof kTakenSignals[0]; ++i)
    sigaction(kTakenSignals[i], nullptr, &gRecorded[i]);
  gRecordedValid = true;
  // A closed pipe on standard output and a file grown past its size limit
  // are failed writes that the program reports, not silent deaths.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void RestoreVectorSet() {
  // Without a recording the zeroed entries would set default actions. The flag stays set, so a
  // restore can be repeated.
  if (!gRecordedValid) return;
  for (std::size_t i = 0; i < sizeof kTakenSignals / sizeof kTakenSignals[0]; ++i)
    sigaction(kTakenSignals[i], &gRecorded[i], nullptr);
}

void SetBreakKeyHandler(InterruptHandler handler) {
  // Stored before the sigaction calls, so a signal arriving between them already finds the
  // handler.
  gBreakKey = handler;
  struct sigaction sa {};
  sa.sa_handler = OnBreakSignal;
  sigemptyset(&sa.sa_mask);
  // A blocking read resumes after the handler returns instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void SetFatalSignalHook(InterruptHandler hook) {
  gFatalHook = hook;
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

void SetSuspendHooks(InterruptHandler beforeStop, InterruptHandler afterContinue) {
  gBeforeStop = beforeStop;
  gAfterContinue = afterContinue;
  struct sigaction sa {};
  sa.sa_handler = OnSuspendSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
}

void SetCtrlCHandler(InterruptHandler handler) { gCtrlC = handler; }

void RaiseCtrlC() {
  // With the handler the runtime installs, this call does not return: it halts the run with exit
  // code 255.
  if (gCtrlC != nullptr) gCtrlC();
}

std::uint8_t DosGetBreakChecking() { return gDosBreakChecking; }
void DosSetBreakChecking(std::uint8_t value) { gDosBreakChecking = value; }

}  // namespace dwv
