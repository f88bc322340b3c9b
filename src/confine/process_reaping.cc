#include "confine/process_reaping.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <utility>

#include "confine/leak_check.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

bool WriteWhole(const char* path, const char* text) {
  const UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (!fd) return false;
  const std::size_t size = std::strlen(text);
  return ::write(fd.Get(), text, size) == static_cast<ssize_t>(size);
}

// Maps this process's own user and group in the user namespace it has just
// made, so that it is itself there too (the only mapping an unprivileged
// process may write).
void MapOwnIds(uid_t user, gid_t group) {
  const std::string groupLine = std::to_string(group) + " " + std::to_string(group) + " 1\n";
  const std::string userLine = std::to_string(user) + " " + std::to_string(user) + " 1\n";
  WriteWhole("/proc/self/setgroups", "deny");
  WriteWhole("/proc/self/gid_map", groupLine.c_str());
  WriteWhole("/proc/self/uid_map", userLine.c_str());
}

// The decimal digits of `value` at `out` (at least 24 bytes); the end.
char* PutNumber(char* out, long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 23);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The sentinel: pid 1 of the namespace. It holds nothing but the read end
// of a pipe whose only writer is the command (`orders`) and the write end of
// one back (`answers`), takes no signal (a process of the namespace cannot
// signal its first process without a handler there) and ends when the
// command does: its parent-death signal, or the pipe's end should the
// command have died before that signal was set. Asked, once, it mounts the
// namespace's own process table in the command's mount namespace
// (MountOwnProc), never in its own, and then gives up its capabilities.
// `handlers`: the process it was forked from may have signal handlers of
// its own, which it puts back to the default. Without any, only those a
// language runtime may have set for itself (a sanitizer's for faults) are:
// what is ignored stays ignored, which makes no difference to the first
// process of a PID namespace (it gets no signal it has no handler for
// either way).
[[noreturn]] void Sentinel(pid_t command, int orders, int answers, bool handlers) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (handlers) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
  } else {
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(orders, 0) != 0 || ::dup2(answers, 1) != 1) ::_exit(0);
#ifdef SYS_close_range
  ::syscall(SYS_close_range, 2U, ~0U, 0U);
#else
  for (int fd = 2; fd < 1024; ++fd) ::close(fd);
#endif
  bool mounted = false;
  while (true) {
    char order = 0;
    const ssize_t got = ::read(0, &order, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ::_exit(0);
    if (!mounted) {
      char path[64] = "/proc/";
      std::memcpy(PutNumber(path + 6, static_cast<long>(command)), "/ns/mnt", sizeof "/ns/mnt");
      const UniqueFd theirs(::open(path, O_RDONLY | O_CLOEXEC));
      struct stat their {};
      struct stat own {};
      // Only into a mount namespace of the command's own: never the one
      // the sentinel started in, which is the system's.
      mounted = theirs && ::fstat(theirs.Get(), &their) == 0 && ::stat("/proc/self/ns/mnt", &own) == 0 &&
                (their.st_ino != own.st_ino || their.st_dev != own.st_dev) &&
                ::setns(theirs.Get(), CLONE_NEWNS) == 0 &&
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct nothing[_LINUX_CAPABILITY_U32S_3] = {};
      ::syscall(SYS_capset, &header, nothing);
    }
    const char answer = mounted ? 1 : 0;
    (void)!::write(1, &answer, 1);
  }
}

// Sends SIGKILL to every child listed in /proc for this process's thread;
// how many were listed, -1 when the list cannot be read.
int KillListedChildren() {
  char path[96] = "/proc/self/task/";
  char* end = PutNumber(path + std::strlen(path), static_cast<long>(::syscall(SYS_gettid)));
  std::memcpy(end, "/children", sizeof "/children");
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  int listed = 0;
  long pid = 0;
  bool inNumber = false;
  char buffer[512];
  while (true) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        inNumber = true;
      } else if (inNumber) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ++listed;
        pid = 0;
        inNumber = false;
      }
    }
  }
  if (inNumber) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ++listed;
  }
  return listed;
}

void CloseRange(unsigned first, unsigned last) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, last, 0U) == 0) return;
#endif
  const long top = ::sysconf(_SC_OPEN_MAX);
  const unsigned end = top > 0 ? static_cast<unsigned>(top) : 1024U;
  for (unsigned fd = first; fd <= last && fd < end; ++fd) ::close(static_cast<int>(fd));
}

ReapingState gState;
bool gEntered = false;
bool gNoHandlers = false;  // PrepareOwnPidNamespace: this process has no signal handler
bool gOwnMounts = false;
bool gProcAsked = false;
bool gProcMounted = false;
UniqueFd gOrders;   // write end: the sentinel's orders, and its life
UniqueFd gAnswers;  // read end: what it answers
UniqueFd gOldPid;   // the PID namespace this process came from, as root
pid_t gSentinel = -1;

}  // namespace

ReapingState EnterOwnPidNamespace() {
  if (gEntered) return gState;
  gEntered = true;
  ReapingState& state = gState;
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  // The namespace this process leaves, to come back to should the new one
  // not work out or not be wanted (as root; a user namespace cannot be
  // left).
  UniqueFd oldPid(::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC));
  bool made = ::unshare(CLONE_NEWPID) == 0;
  if (!made) {
    state.error = errno;
    made = ::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
    if (made) {
      state.userNamespace = true;
      MapOwnIds(user, group);
    }
  }
  if (made) {
    int orders[2] = {-1, -1};
    int answers[2] = {-1, -1};
    const pid_t command = ::getpid();
    pid_t sentinel = -1;
    if (::pipe2(orders, O_CLOEXEC) == 0 && ::pipe2(answers, O_CLOEXEC) == 0) sentinel = ::fork();
    if (sentinel == 0) Sentinel(command, orders[0], answers[1], !gNoHandlers);
    const int error = errno;
    UniqueFd ordersRead(orders[0]);
    UniqueFd ordersWrite(orders[1]);
    UniqueFd answersRead(answers[0]);
    UniqueFd answersWrite(answers[1]);
    if (sentinel > 0) {
      // Both ends stay open, for the command's whole life.
      gOrders = std::move(ordersWrite);
      gAnswers = std::move(answersRead);
      gSentinel = sentinel;
      state.reaping = Reaping::kPidNamespace;
      state.error = 0;
    } else {
      state.error = error;
      // Back to the process's own namespace, where it can; else no child of
      // this process could be started at all (a PID namespace whose first
      // process never came takes none).
      const bool back = !state.userNamespace && oldPid && ::setns(oldPid.Get(), CLONE_NEWPID) == 0;
      state.broken = !back;
      state.userNamespace = false;
      made = false;
    }
  }
  if (made) SkipLeakCheckAtExit();
  if (made && !state.userNamespace) gOldPid = std::move(oldPid);
  if (!made && !state.broken)
    state.reaping = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? Reaping::kSubreaper : Reaping::kNone;
  return state;
}

void PrepareOwnPidNamespace() {
  gNoHandlers = true;
  EnterOwnPidNamespace();
  gNoHandlers = false;
}

void LeaveOwnPidNamespace() {
  if (!gEntered || gState.reaping != Reaping::kPidNamespace || gOwnMounts || !gOldPid) return;
  if (::setns(gOldPid.Get(), CLONE_NEWPID) != 0) return;
  // The sentinel goes with the end of its pipe.
  for (UniqueFd* fd : {&gOrders, &gAnswers, &gOldPid}) fd->Reset();
  while (::waitpid(gSentinel, nullptr, 0) < 0 && errno == EINTR) {
  }
  gSentinel = -1;
  gState = ReapingState{};
  gEntered = false;
}

bool EnterOwnMountNamespace() {
  if (gOwnMounts || gState.reaping != Reaping::kPidNamespace) return gOwnMounts;
  // Nothing mounted in it reaches the mounts outside.
  gOwnMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return gOwnMounts;
}

bool MountOwnProc() {
  if (gProcAsked || !gOwnMounts || !gOrders) return gProcMounted;
  gProcAsked = true;
  const char order = 'p';
  char answer = 0;
  ssize_t got = -1;
  if (::write(gOrders.Get(), &order, 1) == 1) {
    while ((got = ::read(gAnswers.Get(), &answer, 1)) < 0 && errno == EINTR) {
    }
  }
  gProcMounted = got == 1 && answer == 1;
  return gProcMounted;
}

void CloseFromKeepingSentinel(int first) {
  int kept[3] = {gOrders.Get(), gAnswers.Get(), gOldPid.Get()};
  std::sort(kept, kept + 3);
  unsigned from = static_cast<unsigned>(first);
  for (const int fd : kept) {
    if (fd < first) continue;
    if (static_cast<unsigned>(fd) > from) CloseRange(from, static_cast<unsigned>(fd) - 1);
    from = static_cast<unsigned>(fd) + 1;
  }
  CloseRange(from, ~0U);
}

void EndHeldProcesses() {
  // Each round kills the children listed and reaps what has ended; the
  // children of a killed one are handed to this process and listed in the
  // next round. Bounded, in case one cannot be killed at all.
  for (int round = 0; round < 200; ++round) {
    const int listed = KillListedChildren();
    bool reaped = false;
    while (true) {
      const pid_t got = ::waitpid(-1, nullptr, WNOHANG | __WALL);
      if (got > 0) {
        reaped = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    if (listed <= 0 && !reaped) {
      // Nothing left, unless a child is between its death and its reaping.
      if (::waitpid(-1, nullptr, WNOHANG | __WALL) < 0 && errno == ECHILD) return;
    }
    const struct timespec pause = {0, 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

std::string ReapingNote(const ReapingState& state) {
  if (state.reaping == Reaping::kPidNamespace) return {};
  if (state.broken)
    return "dwvcmd: not run, the first process of its PID namespace cannot be started (" +
           std::string(std::strerror(state.error)) + "); ";
  std::string why = state.error != 0 ? std::strerror(state.error) : "not available";
  if (state.reaping == Reaping::kSubreaper)
    return "dwvcmd: no PID namespace (" + why + "), what the command starts is ended by the command as its subreaper; ";
  return "dwvcmd: not in force: no PID namespace (" + why + ") and no subreaper, what the command starts may outlive it; ";
}

}  // namespace dwv::cmd
