#include "archivers/signal_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "confine/process_reaping.h"
#include "folders/folder_tree.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Enough for what one command writes at a time: two description files, a
// host tool's scratch folder, a hidden copy and a private folder.
constexpr int kSlots = 16;

// How long the handler waits for a killed tool to be gone before it removes
// the folder the tool wrote in: a tool killed with SIGKILL is gone at once
// unless the kernel holds it in a slow file system.
constexpr int kToolWaitSteps = 250;
constexpr long kToolWaitStepNs = 2 * 1000 * 1000;

struct Slot {
  volatile std::sig_atomic_t kind = 0;  // 0 free, else 1 + CleanupKind
  UniqueFd dirFd;
  char name[NAME_MAX + 1] = {};
};

// Written only with the end signals blocked, so the handler never sees a
// slot half filled in.
Slot gSlots[kSlots];
volatile pid_t gTool = 0;
volatile std::sig_atomic_t gToolIsWorker = 0;
volatile std::sig_atomic_t gEndHeld = 0;

void EndSignalSet(sigset_t& set) {
  sigemptyset(&set);
  for (const int sig : kEndSignals) sigaddset(&set, sig);
}

extern "C" void OnEndSignal(int sig) {
  const int savedErrno = errno;
  RunSignalCleanup();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, sig);
  ::kill(::getpid(), sig);
  ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
  // Not reached unless the signal could not end the process.
  errno = savedErrno;
  ::_exit(128 + sig);
}

}  // namespace

EndSignalsHeld::EndSignalsHeld() {
  sigset_t block;
  EndSignalSet(block);
  ::sigprocmask(SIG_BLOCK, &block, &saved);
}

EndSignalsHeld::~EndSignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved, nullptr); }

void EndOnSignalsWithCleanup() {
  for (const int sig : kEndSignals) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction end {};
    end.sa_handler = OnEndSignal;
    EndSignalSet(end.sa_mask);
    end.sa_flags = 0;
    ::sigaction(sig, &end, nullptr);
  }
}

void EndHeldProcessesOnEndSignal() { gEndHeld = 1; }

// Sends `sig` to `tool` and waits a little for it; whether it ended.
static bool EndTool(pid_t tool, int sig) {
  ::kill(tool, sig);
  for (int step = 0; step < kToolWaitSteps; ++step) {
    int status = 0;
    const pid_t got = ::waitpid(tool, &status, WNOHANG);
    if (got == tool || (got < 0 && errno != EINTR)) return true;
    const struct timespec pause = {0, kToolWaitStepNs};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

void RunSignalCleanup() {
  const pid_t tool = gTool;
  if (tool > 0) {
    // A worker of ours first ends what it runs itself, on SIGTERM.
    if (gToolIsWorker == 0 || !EndTool(tool, SIGTERM)) EndTool(tool, SIGKILL);
    gTool = 0;
  }
  for (Slot& slot : gSlots) {
    const int kind = slot.kind;
    if (kind == 0) continue;
    if (kind == 1 + static_cast<int>(CleanupKind::kFile)) {
      ::unlinkat(slot.dirFd.Get(), slot.name, 0);
    } else {
      RemoveFolderTree(slot.dirFd.Get(), slot.name);
    }
    slot.kind = 0;
  }
  if (gEndHeld != 0) EndHeldProcesses();
}

int RegisterForCleanup(int dirFd, std::string_view name, CleanupKind kind) {
  if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return -1;
  const EndSignalsHeld held;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = gSlots[i];
    if (slot.kind != 0) continue;
    slot.dirFd.Reset(dirFd == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                       : ::fcntl(dirFd, F_DUPFD_CLOEXEC, 3));
    if (!slot.dirFd) return -1;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.kind = 1 + static_cast<int>(kind);
    return i;
  }
  return -1;
}

void ForgetCleanup(int& slot) {
  if (slot < 0 || slot >= kSlots) {
    slot = -1;
    return;
  }
  const EndSignalsHeld held;
  Slot& entry = gSlots[slot];
  if (entry.kind != 0) {
    entry.kind = 0;
    entry.dirFd.Reset();
  }
  slot = -1;
}

void SetRunningTool(pid_t pid) {
  const EndSignalsHeld held;
  gTool = pid;
  gToolIsWorker = 0;
}

void SetRunningWorker(pid_t pid) {
  const EndSignalsHeld held;
  gTool = pid;
  gToolIsWorker = 1;
}

}  // namespace dwv::cmd
