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
#include <cstddef>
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

// The decimal digits of `value` at `out` (at least 24 bytes), without the C
// library and without sanitizer checks, so that a sentinel sharing the
// server's memory on a stack of its own may call it too; the end.
__attribute__((no_sanitize("address", "undefined"))) char* PutNumber(char* out, long value) {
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

#if defined(__x86_64__)
constexpr bool kSharedSentinel = true;
constexpr int kSharedStackCount = 8;

// A system call made without the C library: the shared sentinel below runs
// in the command server's memory, with its thread's errno and every other
// thread-local datum, which it must never write.
inline long Raw(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  long result = 0;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return result;
}

// The kernel's sigaction as rt_sigaction takes it.
struct KernelSigaction {
  unsigned long handler = 0;  // SIG_DFL
  unsigned long flags = 0;
  unsigned long restorer = 0;
  unsigned long mask = 0;
};

// What a shared sentinel is given: the ends of its pipes (the server's
// numbers, which it moves to 0 and 1).
struct SharedSentinelStart {
  int orders = -1;
  int answers = -1;
};

// The shared sentinel's stacks: one for the running command's, one for the
// spare's, and more for those ended but not reaped yet. The first process
// of a PID namespace is gone only once every process of it is reaped, and
// one the command left behind is reaped by the system's first process,
// outside (it had the command for its parent): that may take a second or
// two, while the server goes on. Without a free stack the spare makes its
// namespace itself.
constexpr int kSharedStacks = kSharedStackCount;
constexpr std::size_t kSharedStackSize = 16384;
alignas(64) char gSharedStacks[kSharedStacks][kSharedStackSize];
bool gSharedStackTaken[kSharedStacks] = {};
SharedSentinelStart gSharedStarts[kSharedStacks];


// The sentinel the root command server makes ahead for its spare (see
// MakeNamespaceAhead): the same as Sentinel, but a child of the server that
// shares the server's memory (a clone with CLONE_VM, no copy of a process
// to make or tear down), so it makes no call of the C library and runs on a
// stack of its own. Its parent-death signal is the server's; the command
// cannot reach its memory, which is the server's, not the command's. The
// first thing on its orders is the command's pid, written by the spare
// before it is handed any request.
__attribute__((no_sanitize("address", "undefined"))) int SharedSentinel(void* start) {
  const SharedSentinelStart given = *static_cast<const SharedSentinelStart*>(start);
  // Its parent, outside its namespace, has no pid there to check: were the
  // server gone already, the end of its orders would come (no one else
  // holds them but the spare, which ends with the server).
  Raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  // The server has no handler of its own; a runtime's for faults goes.
  const KernelSigaction byDefault;
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
    Raw(SYS_rt_sigaction, sig, reinterpret_cast<long>(&byDefault), 0, 8);
  const unsigned long none = 0;
  Raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, 8);
  if (Raw(SYS_dup3, given.orders, 0, 0) != 0 || Raw(SYS_dup3, given.answers, 1, 0) != 1) Raw(SYS_exit, 0);
  Raw(SYS_close_range, 2, static_cast<long>(~0U), 0);
  int pid = 0;
  long got = 0;
  do {
    got = Raw(SYS_read, 0, reinterpret_cast<long>(&pid), sizeof pid);
  } while (got == -EINTR);
  if (got != static_cast<long>(sizeof pid)) Raw(SYS_exit, 0);
  const long command = pid;
  bool mounted = false;
  while (true) {
    char order = 0;
    const long n = Raw(SYS_read, 0, reinterpret_cast<long>(&order), 1);
    if (n == -EINTR) continue;
    if (n <= 0) Raw(SYS_exit, 0);
    if (!mounted) {
      char path[64] = "/proc/";
      char* end = PutNumber(path + 6, command);
      for (const char c : {'/', 'n', 's', '/', 'm', 'n', 't', '\0'}) *end++ = c;
      const long theirs = Raw(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC);
      struct stat their {};
      struct stat own {};
      // Only into a mount namespace of the command's own: never the one
      // the sentinel started in, which is the system's.
      mounted = theirs >= 0 && Raw(SYS_newfstatat, theirs, reinterpret_cast<long>(""), reinterpret_cast<long>(&their),
                                   AT_EMPTY_PATH) == 0 &&
                Raw(SYS_newfstatat, AT_FDCWD, reinterpret_cast<long>("/proc/self/ns/mnt"),
                    reinterpret_cast<long>(&own), 0) == 0 &&
                (their.st_ino != own.st_ino || their.st_dev != own.st_dev) &&
                Raw(SYS_setns, theirs, CLONE_NEWNS) == 0 &&
                Raw(SYS_mount, reinterpret_cast<long>("proc"), reinterpret_cast<long>("/proc"),
                    reinterpret_cast<long>("proc"), MS_NOSUID | MS_NODEV | MS_NOEXEC, 0) == 0;
      if (theirs >= 0) Raw(SYS_close, theirs);
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct nothing[_LINUX_CAPABILITY_U32S_3] = {};
      Raw(SYS_capset, reinterpret_cast<long>(&header), reinterpret_cast<long>(nothing));
    }
    const char answer = mounted ? 1 : 0;
    Raw(SYS_write, 1, reinterpret_cast<long>(&answer), 1);
  }
}
#else
constexpr bool kSharedSentinel = false;
constexpr int kSharedStackCount = 1;
#endif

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
pid_t gSentinel = -1;  // a child of this process's; -1 for none or one made ahead
bool gAheadFailed = false;
// Shared sentinels killed but not reaped yet, by stack slot (0: none).
pid_t gEndedSentinels[kSharedStackCount] = {};

}  // namespace

// Reaps the shared sentinels that are gone since they were killed, and
// frees their stacks.
void ReapEndedSentinels() {
#if defined(__x86_64__)
  for (int slot = 0; slot < kSharedStackCount; ++slot) {
    if (gEndedSentinels[slot] <= 0) continue;
    const pid_t got = ::waitpid(gEndedSentinels[slot], nullptr, WNOHANG | __WALL);
    if (got == gEndedSentinels[slot] || (got < 0 && errno == ECHILD)) {
      gEndedSentinels[slot] = 0;
      gSharedStackTaken[slot] = false;
    }
  }
#endif
}

bool EnterUserNamespaceAhead() {
  if (::geteuid() == 0) return false;
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  MapOwnIds(user, group);
  return true;
}

bool MakeNamespaceAhead(NamespaceAhead& ahead) {
  ahead = NamespaceAhead{};
#if defined(__x86_64__)
  if (!kSharedSentinel || gAheadFailed) return false;
  ReapEndedSentinels();
  int slot = 0;
  while (slot < kSharedStacks && gSharedStackTaken[slot]) ++slot;
  if (slot == kSharedStacks) return false;
  int orders[2] = {-1, -1};
  int answers[2] = {-1, -1};
  if (::pipe2(orders, O_CLOEXEC) != 0) return false;
  UniqueFd ordersRead(orders[0]);
  UniqueFd ordersWrite(orders[1]);
  if (::pipe2(answers, O_CLOEXEC) != 0) return false;
  UniqueFd answersRead(answers[0]);
  UniqueFd answersWrite(answers[1]);
  gSharedStarts[slot] = SharedSentinelStart{ordersRead.Get(), answersWrite.Get()};
  int pidFd = -1;
  // The first process of a new PID namespace; the server's own children
  // stay where they are. Every signal held until it has put a runtime's
  // handlers back, as for a forked sentinel.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  const pid_t sentinel = ::clone(SharedSentinel, gSharedStacks[slot] + kSharedStackSize,
                                 CLONE_VM | CLONE_NEWPID | CLONE_PIDFD | SIGCHLD, &gSharedStarts[slot], &pidFd);
  const int error = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  if (sentinel <= 0) {
    // No privilege for a PID namespace here: not tried again.
    if (errno == EPERM || errno == EINVAL || errno == ENOSPC || errno == EUSERS) gAheadFailed = true;
    return false;
  }
  gSharedStackTaken[slot] = true;
  ahead.sentinel = sentinel;
  ahead.pidFd = pidFd;
  ahead.orders = ordersWrite.Release();
  ahead.answers = answersRead.Release();
  ahead.slot = slot;
  return true;
#else
  return false;
#endif
}

void HandOverNamespaceAhead(NamespaceAhead& ahead) {
  for (int* fd : {&ahead.pidFd, &ahead.orders, &ahead.answers}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void EndNamespaceAhead(NamespaceAhead& ahead) {
  HandOverNamespaceAhead(ahead);
  if (ahead.sentinel > 0) {
    // Every process of the namespace is killed with it at once; it is
    // reaped once they all are (ReapEndedSentinels), and its stack free
    // only then.
    ::kill(ahead.sentinel, SIGKILL);
#if defined(__x86_64__)
    if (ahead.slot >= 0 && ahead.slot < kSharedStacks) {
      gEndedSentinels[ahead.slot] = ahead.sentinel;
      ReapEndedSentinels();
    }
#endif
  }
  ahead = NamespaceAhead{};
}

bool EnterNamespaceAhead(const NamespaceAhead& ahead) {
  if (gEntered || ahead.sentinel <= 0) return false;
  UniqueFd pidFd(ahead.pidFd);
  UniqueFd orders(ahead.orders);
  UniqueFd answers(ahead.answers);
  const int self = static_cast<int>(::getpid());
  if (!pidFd || ::setns(pidFd.Get(), CLONE_NEWPID) != 0 ||
      ::write(orders.Get(), &self, sizeof self) != static_cast<ssize_t>(sizeof self))
    return false;
  gEntered = true;
  gOrders = std::move(orders);
  gAnswers = std::move(answers);
  gSentinel = -1;
  gState = ReapingState{};
  gState.reaping = Reaping::kPidNamespace;
  SkipLeakCheckAtExit();
  return true;
}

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
    // Every signal held until the sentinel has put its handlers back: one
    // sent to it before would run a handler of this process's there (held,
    // it is dropped once delivered, as for any first process of a PID
    // namespace).
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    if (::pipe2(orders, O_CLOEXEC) == 0 && ::pipe2(answers, O_CLOEXEC) == 0) sentinel = ::fork();
    if (sentinel == 0) Sentinel(command, orders[0], answers[1], !gNoHandlers);
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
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
  if (!gEntered || gState.reaping != Reaping::kPidNamespace || gOwnMounts || !gOldPid || gSentinel <= 0) return;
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
