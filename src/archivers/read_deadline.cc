#include "archivers/read_deadline.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "archivers/host_extract.h"
#include "archivers/signal_cleanup.h"
#include "confine/process_limits.h"

namespace dwv::cmd {

namespace {

struct Armed {
  bool on = false;
  int dirFd = -1;
  const std::vector<std::string>* names = nullptr;
  const DeadlineTexts* texts = nullptr;
  int logFd = -1;
  // What stood under each name before the read.
  bool present[kDeadlineMaxNames] = {};
  dev_t dev[kDeadlineMaxNames] = {};
  ino_t ino[kDeadlineMaxNames] = {};
  struct sigaction oldCpu {};
  struct sigaction oldAlarm {};
  sigset_t oldMask;
  struct rlimit oldLimit {};
  bool limitSet = false;
};

Armed gArmed;
volatile sig_atomic_t gEnding = 0;

void WriteRaw(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Both bounds end here: only calls that are safe in a signal handler.
void OnDeadline(int signal) {
  if (gEnding != 0 || !gArmed.on) return;
  gEnding = 1;
  const int which = signal == SIGXCPU ? 0 : 1;
  // What is half-written and the host tools' folder go as for an end
  // signal; the names the read finished stay, and the texts say which.
  RunSignalCleanup();
  unsigned mask = 0;
  const std::vector<std::string>& names = *gArmed.names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    struct stat st {};
    if (::fstatat(gArmed.dirFd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A name counts as finished when it is new or now has another inode, as after the rename of a
    // completed hidden file. With names 0 and 2 finished the mask is 1 + 4 = 5, the index of the
    // text to print.
    if (!gArmed.present[i] || st.st_dev != gArmed.dev[i] || st.st_ino != gArmed.ino[i]) mask |= 1u << i;
  }
  WriteRaw(STDOUT_FILENO, gArmed.texts->screen[which][mask]);
  if (gArmed.logFd >= 0) WriteRaw(gArmed.logFd, gArmed.texts->log[which][mask]);
  ::_exit(1);
}

}  // namespace

bool ArmReadDeadline(int destDirFd, const std::vector<std::string>& hostNames, const DeadlineTexts& texts,
                     int logFd) {
  const std::size_t sets = std::size_t{1} << hostNames.size();
  if (gArmed.on || hostNames.size() > kDeadlineMaxNames) return false;
  for (int b = 0; b < 2; ++b) {
    if (texts.screen[b].size() != sets || (logFd >= 0 && texts.log[b].size() != sets)) return false;
  }
  Armed armed;
  armed.dirFd = destDirFd;
  armed.names = &hostNames;
  armed.texts = &texts;
  armed.logFd = logFd;
  for (std::size_t i = 0; i < hostNames.size(); ++i) {
    struct stat st {};
    if (::fstatat(destDirFd, hostNames[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      armed.present[i] = true;
      armed.dev[i] = st.st_dev;
      armed.ino[i] = st.st_ino;
    }
  }
  // The processor time the read may take counts from what the command has
  // used so far; a lower limit of the sysop's stays. The hard limit goes
  // down too, for good (it cannot be raised again), so that a read taken
  // over cannot lift the soft one past it: a second above the read's bound,
  // or as much as a host tool run afterwards may take (its own time counts
  // from nothing), whichever is more.
  struct rusage used {};
  if (::getrusage(RUSAGE_SELF, &used) != 0 || ::getrlimit(RLIMIT_CPU, &armed.oldLimit) != 0) return false;
  const rlim_t usedSeconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec);
  const rlim_t want = usedSeconds + static_cast<rlim_t>(kReadCpuSeconds);
  const rlim_t ceiling = std::max(want + 1, static_cast<rlim_t>(kHostCpuSeconds + 1));

  struct sigaction on {};
  on.sa_handler = OnDeadline;
  sigfillset(&on.sa_mask);
  gArmed = armed;
  gEnding = 0;
  if (::sigaction(SIGXCPU, &on, &gArmed.oldCpu) != 0) return false;
  if (::sigaction(SIGALRM, &on, &gArmed.oldAlarm) != 0) {
    ::sigaction(SIGXCPU, &gArmed.oldCpu, nullptr);
    return false;
  }
  sigset_t bounds;
  sigemptyset(&bounds);
  sigaddset(&bounds, SIGXCPU);
  sigaddset(&bounds, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &bounds, &gArmed.oldMask);
  gArmed.on = true;
  gArmed.limitSet = LowerLimit(RLIMIT_CPU, want, ceiling);
  struct itimerval wall {};
  wall.it_value.tv_sec = kReadWallSeconds;
  if (!gArmed.limitSet || ::setitimer(ITIMER_REAL, &wall, nullptr) != 0) {
    DisarmReadDeadline();
    return false;
  }
  return true;
}

void DisarmReadDeadline() {
  if (!gArmed.on) return;
  struct itimerval off {};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  if (gArmed.limitSet) {
    // The soft limit as it was, as far as the hard one now allows.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_CPU, &limit) == 0) {
      limit.rlim_cur = std::min(gArmed.oldLimit.rlim_cur, limit.rlim_max);
      ::setrlimit(RLIMIT_CPU, &limit);
    }
  }
  ::sigprocmask(SIG_SETMASK, &gArmed.oldMask, nullptr);
  gArmed.on = false;
  ::sigaction(SIGXCPU, &gArmed.oldCpu, nullptr);
  ::sigaction(SIGALRM, &gArmed.oldAlarm, nullptr);
  gArmed = Armed{};
}

}  // namespace dwv::cmd
