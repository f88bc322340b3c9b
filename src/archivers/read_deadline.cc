#include "archivers/read_deadline.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "archivers/member_guard.h"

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
int gScratchParent = -1;
char gScratchName[256] = {};

void WriteRaw(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The kernel's folder entry, read with getdents64: no allocation, unlike
// readdir's first call.
struct FolderEntry {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Removes every file of the folder open on `dirFd` whose name starts with
// `prefix` ("" for all), reading the folder again while a pass removed one
// (a removal may move the entries after it).
void RemoveFilesStarting(int dirFd, const char* prefix) {
  static char buffer[8192];
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const std::size_t prefixSize = std::strlen(prefix);
  for (int pass = 0; pass < 8; ++pass) {
    bool removed = false;
    ::lseek(fd, 0, SEEK_SET);
    while (true) {
      const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const FolderEntry*>(buffer + at);
        at += entry->reclen;
        const char* name = entry->name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (std::strncmp(name, prefix, prefixSize) != 0) continue;
        if (::unlinkat(dirFd, name, 0) == 0) removed = true;
      }
    }
    if (!removed) break;
  }
  ::close(fd);
}

// Both bounds end here: only calls that are safe in a signal handler.
void OnDeadline(int signal) {
  if (gEnding != 0 || !gArmed.on) return;
  gEnding = 1;
  const int which = signal == SIGXCPU ? 0 : 1;
  RemoveFilesStarting(gArmed.dirFd, kMemberTempPrefix);
  unsigned mask = 0;
  const std::vector<std::string>& names = *gArmed.names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    struct stat st {};
    if (::fstatat(gArmed.dirFd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!gArmed.present[i] || st.st_dev != gArmed.dev[i] || st.st_ino != gArmed.ino[i]) mask |= 1u << i;
  }
  WriteRaw(STDOUT_FILENO, gArmed.texts->screen[which][mask]);
  if (gArmed.logFd >= 0) WriteRaw(gArmed.logFd, gArmed.texts->log[which][mask]);
  if (gScratchParent >= 0) {
    const int scratch = ::openat(gScratchParent, gScratchName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (scratch >= 0) {
      RemoveFilesStarting(scratch, "");
      ::close(scratch);
    }
    ::unlinkat(gScratchParent, gScratchName, AT_REMOVEDIR);
  }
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
  // used so far; a lower limit of the sysop's stays.
  struct rusage used {};
  if (::getrusage(RUSAGE_SELF, &used) != 0 || ::getrlimit(RLIMIT_CPU, &armed.oldLimit) != 0) return false;
  const rlim_t usedSeconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec);
  struct rlimit limit = armed.oldLimit;
  const rlim_t want = usedSeconds + static_cast<rlim_t>(kReadCpuSeconds);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > want) limit.rlim_cur = want;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;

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
  gArmed.limitSet = ::setrlimit(RLIMIT_CPU, &limit) == 0;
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
  if (gArmed.limitSet) ::setrlimit(RLIMIT_CPU, &gArmed.oldLimit);
  ::sigprocmask(SIG_SETMASK, &gArmed.oldMask, nullptr);
  gArmed.on = false;
  ::sigaction(SIGXCPU, &gArmed.oldCpu, nullptr);
  ::sigaction(SIGALRM, &gArmed.oldAlarm, nullptr);
  gArmed = Armed{};
}

void SetDeadlineScratchFolder(int parentFd, const char* name) {
  if (parentFd < 0 || name == nullptr || std::strlen(name) >= sizeof gScratchName) {
    gScratchParent = -1;
    gScratchName[0] = '\0';
    return;
  }
  std::strcpy(gScratchName, name);
  gScratchParent = parentFd;
}

}  // namespace dwv::cmd
