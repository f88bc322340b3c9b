#include "confine/process_reaping.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dwv::cmd {

namespace {

bool WriteWhole(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t size = std::strlen(text);
  const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return written;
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

// The sentinel: pid 1 of the namespace. It mounts the namespace's own
// /proc, so that a program of the command finds itself there under the pid
// it is told (GNUstep's unar and lsar read their arguments from
// /proc/PID/cmdline), says on `ready` whether that worked, and then holds
// nothing but the read end of a pipe whose only writer is the command. It
// takes no signal (a process of the namespace cannot signal its first
// process without a handler there) and ends when the command does: its
// parent-death signal, or the pipe's end should the command have died
// before that signal was set.
[[noreturn]] void Sentinel(int readEnd, int ready) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const char mounted =
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0 ? 1 : 0;
  (void)!::write(ready, &mounted, 1);
  if (mounted == 0 || ::dup2(readEnd, 0) != 0) ::_exit(0);
#ifdef SYS_close_range
  ::syscall(SYS_close_range, 1U, ~0U, 0U);
#else
  for (int fd = 1; fd < 1024; ++fd) ::close(fd);
#endif
  char byte = 0;
  while (::read(0, &byte, 1) != 0 && errno == EINTR) {
  }
  ::_exit(0);
}

// Starts the sentinel and waits until it has mounted /proc; its pid, or -1
// (with errno) when it could not start or mount.
pid_t StartSentinel(int& keepOpen) {
  int life[2] = {-1, -1};
  int ready[2] = {-1, -1};
  if (::pipe2(life, O_CLOEXEC) != 0) return -1;
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ::close(life[0]);
    ::close(life[1]);
    return -1;
  }
  const pid_t sentinel = ::fork();
  if (sentinel == 0) Sentinel(life[0], ready[1]);
  const int error = errno;
  ::close(life[0]);
  ::close(ready[1]);
  char mounted = 0;
  ssize_t got = -1;
  while (sentinel > 0 && (got = ::read(ready[0], &mounted, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  if (sentinel > 0 && got == 1 && mounted == 1) {
    keepOpen = life[1];
    return sentinel;
  }
  ::close(life[1]);
  if (sentinel > 0) ::waitpid(sentinel, nullptr, 0);
  errno = sentinel < 0 ? error : EPERM;
  return -1;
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

// Sends SIGKILL to every child listed in /proc for this process's thread;
// how many were listed, -1 when the list cannot be read.
int KillListedChildren() {
  char path[96] = "/proc/self/task/";
  char* end = PutNumber(path + std::strlen(path), static_cast<long>(::syscall(SYS_gettid)));
  std::memcpy(end, "/children", sizeof "/children");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int listed = 0;
  long pid = 0;
  bool inNumber = false;
  char buffer[512];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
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
  ::close(fd);
  return listed;
}

}  // namespace

ReapingState EnterOwnPidNamespace() {
  static bool entered = false;
  static ReapingState state;
  if (entered) return state;
  entered = true;
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  // The namespaces this process leaves, to come back to should the new
  // ones not work out (as root; a user namespace cannot be left).
  const int oldPid = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  const int oldMount = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  // A mount namespace as well, for the namespace's own /proc.
  bool made = ::unshare(CLONE_NEWPID | CLONE_NEWNS) == 0;
  if (!made) {
    state.error = errno;
    made = ::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) == 0;
    if (made) {
      state.userNamespace = true;
      MapOwnIds(user, group);
    }
  }
  // Nothing mounted here reaches the mounts outside.
  int keepOpen = -1;
  if (made && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && StartSentinel(keepOpen) > 0) {
    // The write end of the sentinel's pipe stays open, unused, for the
    // command's whole life.
    state.reaping = Reaping::kPidNamespace;
    state.error = 0;
  } else if (made) {
    state.error = errno;
    // Back to where the process was, where it can; else no child of this
    // process could be started at all (a PID namespace whose first process
    // is gone takes none).
    const bool back = !state.userNamespace && oldPid >= 0 && oldMount >= 0 &&
                      ::setns(oldMount, CLONE_NEWNS) == 0 && ::setns(oldPid, CLONE_NEWPID) == 0;
    state.broken = !back;
    state.userNamespace = false;
    made = false;
  }
  for (const int fd : {oldPid, oldMount}) {
    if (fd >= 0) ::close(fd);
  }
  if (!made && !state.broken)
    state.reaping = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? Reaping::kSubreaper : Reaping::kNone;
  return state;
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
