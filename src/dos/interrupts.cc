#include "dos/interrupts.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace dwv {

namespace {

constexpr int kTakenSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGTSTP,
                                 SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kTakenCount = sizeof kTakenSignals / sizeof kTakenSignals[0];
struct sigaction gRecorded[kTakenCount];
bool gStartIgnored[kTakenCount] = {};
bool gRecordedValid = false;
DosOutputVector gRecordedOutput = DosOwnOutputServices();

// The exchange: whether the recorded set is in force, and the mask before.
bool gExchanged = false;
sigset_t gMaskBeforeExchange;

// The wait for a child: its process group (0: none), the wake descriptor,
// what was in force before the wait's handlers, and what they noticed.
volatile pid_t gChildGroup = 0;
volatile int gWakeFd = -1;
struct sigaction gBeforeWait[kTakenCount];
struct sigaction gChildBeforeWait;
sigset_t gMaskBeforeWait;
volatile std::sig_atomic_t gEndRequested = 0;
std::atomic<long long> gStoppedNs{0};
static_assert(std::atomic<long long>::is_always_lock_free, "the stop time is kept by a signal handler");

// The process groups of the commands that run ahead of their turn: Ctrl-Z
// stops them with the program, and a crash kills them.
volatile pid_t gAheadGroups[kAheadGroupSlots] = {};
// Nanoseconds the program spent stopped by Ctrl-Z, all told.
std::atomic<long long> gTotalStoppedNs{0};

void SignalAheadGroups(int sig) {
  for (std::size_t i = 0; i < kAheadGroupSlots; ++i) {
    const pid_t group = gAheadGroups[i];
    if (group > 0) kill(-group, sig);
  }
}

volatile InterruptHandler gBreakKey = nullptr;
InterruptHandler gIoBreak = nullptr;
// A break signal came outside a child's wait and no output wait has
// answered it yet.
volatile std::sig_atomic_t gBreakSignalled = 0;
// The first signal that pressed the key in this run (0: none yet).
volatile std::sig_atomic_t gFirstBreakSignal = 0;
volatile InterruptHandler gFatalHook = nullptr;
volatile InterruptHandler gBeforeStop = nullptr;
volatile InterruptHandler gAfterContinue = nullptr;
InterruptHandler gCtrlC = nullptr;
std::uint8_t gDosBreakChecking = 1;

void NoteBreakSignal(int sig) {
  if (gFirstBreakSignal == 0) gFirstBreakSignal = sig;
}

extern "C" void OnBreakSignal(int sig) {
  NoteBreakSignal(sig);
  gBreakSignalled = 1;
  const InterruptHandler h = gBreakKey;
  if (h != nullptr) h();
}

long long MonotonicNs();

extern "C" void OnFatalSignal(int sig) {
  const pid_t child = gChildGroup;
  if (child > 0) kill(-child, SIGKILL);
  SignalAheadGroups(SIGKILL);
  const InterruptHandler h = gFatalHook;
  if (h != nullptr) h();
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void OnSuspendSignal(int) {
  const int saved = errno;
  SignalAheadGroups(SIGSTOP);
  const InterruptHandler before = gBeforeStop;
  if (before != nullptr) before();
  const long long stoppedAt = MonotonicNs();
  raise(SIGSTOP);  // returns once the process is continued
  gTotalStoppedNs.fetch_add(MonotonicNs() - stoppedAt);
  const InterruptHandler after = gAfterContinue;
  if (after != nullptr) after();
  SignalAheadGroups(SIGCONT);
  errno = saved;
}

// Whether `sig` is one sent from outside (a key, kill, a hang-up) that was
// ignored when the dispositions were recorded.
bool StartedIgnored(int sig) {
  if (!gRecordedValid) return false;
  if (sig != SIGINT && sig != SIGTERM && sig != SIGHUP && sig != SIGQUIT && sig != SIGTSTP) return false;
  for (std::size_t i = 0; i < kTakenCount; ++i) {
    if (kTakenSignals[i] == sig) return gStartIgnored[i];
  }
  return false;
}

void Wake() {
  const int fd = gWakeFd;
  if (fd < 0) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
}

long long MonotonicNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

extern "C" void OnWaitEnd(int sig) {
  const int saved = errno;
  NoteBreakSignal(sig);
  gEndRequested = 1;
  const InterruptHandler h = gBreakKey;
  if (h != nullptr) h();
  Wake();
  errno = saved;
}

extern "C" void OnWaitSuspend(int) {
  const int saved = errno;
  const pid_t child = gChildGroup;
  if (child > 0) kill(-child, SIGSTOP);
  SignalAheadGroups(SIGSTOP);
  const InterruptHandler before = gBeforeStop;
  if (before != nullptr) before();
  const long long stoppedAt = MonotonicNs();
  raise(SIGSTOP);  // returns once the process is continued
  gStoppedNs.fetch_add(MonotonicNs() - stoppedAt);
  gTotalStoppedNs.fetch_add(MonotonicNs() - stoppedAt);
  const InterruptHandler after = gAfterContinue;
  if (after != nullptr) after();
  if (child > 0) kill(-child, SIGCONT);
  SignalAheadGroups(SIGCONT);
  Wake();
  errno = saved;
}

extern "C" void OnWaitChild(int) {
  const int saved = errno;
  Wake();
  errno = saved;
}

// The signals the first exchange holds.
sigset_t HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ}) sigaddset(&held, sig);
  return held;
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
  for (std::size_t i = 0; i < kTakenCount; ++i) {
    sigaction(kTakenSignals[i], nullptr, &gRecorded[i]);
    gStartIgnored[i] = (gRecorded[i].sa_flags & SA_SIGINFO) == 0 && gRecorded[i].sa_handler == SIG_IGN;
  }
  gRecordedValid = true;
  gExchanged = false;
  gRecordedOutput = DosGetOutputVector();
  // A closed pipe on standard output and a file grown past its size limit
  // are failed writes that the program reports, not silent deaths.
  Install(SIGPIPE, SIG_IGN, 0);
  Install(SIGXFSZ, SIG_IGN, 0);
}

void RestoreVectorSet() {
  if (!gRecordedValid || gExchanged) return;
  for (std::size_t i = 0; i < kTakenCount; ++i) sigaction(kTakenSignals[i], &gRecorded[i], nullptr);
}

DosOutputVector RecordedOutputVector() { return gRecordedOutput; }
void SetRecordedOutputVector(const DosOutputVector& vector) { gRecordedOutput = vector; }

void ExchangeVectorSet() {
  if (!gExchanged) {
    const sigset_t held = HeldSignals();
    sigprocmask(SIG_BLOCK, &held, &gMaskBeforeExchange);
  }
  if (gRecordedValid) {
    for (std::size_t i = 0; i < kTakenCount; ++i) {
      struct sigaction current {};
      sigaction(kTakenSignals[i], &gRecorded[i], &current);
      gRecorded[i] = current;
    }
  }
  const DosOutputVector current = DosGetOutputVector();
  DosSetOutputVector(gRecordedOutput);
  gRecordedOutput = current;
  gExchanged = !gExchanged;
  if (!gExchanged) sigprocmask(SIG_SETMASK, &gMaskBeforeExchange, nullptr);
}

void BeginChildWait(int childGroup, int wakeFd) {
  gEndRequested = 0;
  gStoppedNs = 0;
  gWakeFd = wakeFd;
  gChildGroup = childGroup;
  for (std::size_t i = 0; i < kTakenCount; ++i) {
    const int sig = kTakenSignals[i];
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      sa.sa_handler = OnWaitEnd;
    } else if (sig == SIGTSTP) {
      sa.sa_handler = OnWaitSuspend;
    } else if (gExchanged && gRecordedValid) {
      sa = gRecorded[i];  // the program's own, kept by the exchange
    } else {
      sigaction(sig, nullptr, &gBeforeWait[i]);
      continue;
    }
    if (StartedIgnored(sig)) {
      sigaction(sig, nullptr, &gBeforeWait[i]);
      continue;
    }
    sigaction(sig, &sa, &gBeforeWait[i]);
  }
  struct sigaction child {};
  child.sa_handler = OnWaitChild;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &child, &gChildBeforeWait);
  sigset_t unblock = HeldSignals();
  sigaddset(&unblock, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &unblock, &gMaskBeforeWait);
}

void EndChildWait() {
  sigset_t held = HeldSignals();
  sigaddset(&held, SIGCHLD);
  sigprocmask(SIG_BLOCK, &held, nullptr);
  for (std::size_t i = 0; i < kTakenCount; ++i) sigaction(kTakenSignals[i], &gBeforeWait[i], nullptr);
  sigaction(SIGCHLD, &gChildBeforeWait, nullptr);
  gChildGroup = 0;
  gWakeFd = -1;
  // Between two exchanges this mask holds the signals until the second one.
  sigprocmask(SIG_SETMASK, &gMaskBeforeWait, nullptr);
}

bool ChildWaitEndRequested() { return gEndRequested != 0; }

BreakSignal FirstBreakSignal() {
  switch (gFirstBreakSignal) {
    case SIGINT:
      return BreakSignal::kInterrupt;
    case SIGTERM:
      return BreakSignal::kTerminate;
    case SIGHUP:
      return BreakSignal::kHangUp;
    default:
      return BreakSignal::kNone;
  }
}
long long ChildWaitStoppedNs() { return gStoppedNs.load(); }
long long TotalStoppedNs() { return gTotalStoppedNs.load(); }

void SetAheadGroup(std::size_t index, int group) {
  if (index < kAheadGroupSlots) gAheadGroups[index] = group;
}

void HoldEndingSignals() {
  const sigset_t held = HeldSignals();
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

void SetBreakKeyHandler(InterruptHandler handler) {
  gBreakKey = handler;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) Install(sig, OnBreakSignal, SA_RESTART);
}

void SetIoBreakHandler(InterruptHandler handler) { gIoBreak = handler; }

bool WaitWritableOrBreak(int fd, int timeoutMs) {
  struct pollfd ready = {fd, POLLOUT, 0};
  // Ready, or a descriptor that cannot be waited for: the write tells why.
  const auto goWrite = [](int got) { return got > 0 || (got < 0 && errno != EINTR); };
  if (gIoBreak == nullptr) return goWrite(::poll(&ready, 1, timeoutMs));
  struct timespec limit {};
  limit.tv_sec = timeoutMs / 1000;
  limit.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
  sigset_t breaks;
  sigemptyset(&breaks);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&breaks, sig);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &breaks, &before);
  // The signals are let in only inside ppoll, so one that comes just before
  // the wait cannot be missed by it. Any signal cuts the wait short: a break
  // is serviced below, after another one (Ctrl-Z and back) the caller
  // repaints and waits again.
  bool writable = false;
  if (gBreakSignalled == 0) writable = goWrite(::ppoll(&ready, 1, timeoutMs < 0 ? nullptr : &limit, &before));
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (gBreakSignalled != 0) {
    gBreakSignalled = 0;
    gIoBreak();
  }
  return writable;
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
