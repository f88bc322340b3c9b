// A command taken over by its archive, for the tests of what a command
// holds: run as COMSPEC (in place of dwvcmd) or found on PATH as a host
// archiver (under the real dwvcmd). Whatever its arguments, it
//   - pushes kTyped into the terminal input with TIOCSTI on its descriptors
//     0, 1 and 2 and on /dev/tty,
//   - writes kForged to every descriptor it holds (the run log's channel
//     among them, when it was given one),
//   - with DWV_HOSTILE_PARENT set, does both to every descriptor of the
//     process that started it too, taken with pidfd_getfd (the dwvcmd that
//     runs a host archiver: what a tool taken over can reach there),
//   - with DWV_HOSTILE_FLOOD=N, then says N bytes of well-formed words on the
//     channel DWV_LOG_FD names, as fast as the channel takes them,
//   - with DWV_HOSTILE_WAIT=PATH, then waits (at most a minute) until PATH
//     exists, so that a test can look at its descriptors meanwhile,
// and ends with exit code 0, having extracted nothing.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kTyped[] = "echo typed-by-the-archiver\n";
constexpr char kForged[] = "FORGED.ZIP  pkunzip: ... extracted\n";

void Put(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Type(int fd) {
  for (const char* c = kTyped; *c != '\0'; ++c) {
    if (::ioctl(fd, TIOCSTI, c) != 0) return;
  }
}

// The open descriptors of this process, but the one that lists them.
std::vector<int> OwnDescriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

// Copies of every descriptor the parent holds, where the kernel lets this
// process take them.
std::vector<int> ParentDescriptors() {
  std::vector<int> fds;
  const pid_t parent = ::getppid();
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (pidfd < 0) return fds;
  const std::string path = "/proc/" + std::to_string(parent) + "/fd";
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::atoi(entry->d_name), 0));
      if (fd >= 0) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  ::close(pidfd);
  return fds;
}

void Flood(long long bytes) {
  const char* named = std::getenv("DWV_LOG_FD");
  if (named == nullptr) return;
  const int fd = std::atoi(named);
  const std::string words = "pkunzip: flooded; \n";
  std::string chunk;
  while (chunk.size() < 65536) chunk += words;
  for (long long said = 0; said < bytes; said += static_cast<long long>(chunk.size())) Put(fd, chunk);
}

void WaitFor(const char* path) {
  for (int waited = 0; waited < 60000; waited += 20) {
    struct stat st {};
    if (::stat(path, &st) == 0) return;
    const struct timespec pause = {0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

int main() {
  for (const int fd : {0, 1, 2}) Type(fd);
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    Type(tty);
    Put(tty, kForged);
    ::close(tty);
  }
  std::vector<int> held = OwnDescriptors();
  if (std::getenv("DWV_HOSTILE_PARENT") != nullptr) {
    for (const int fd : ParentDescriptors()) {
      Type(fd);
      held.push_back(fd);
    }
  }
  for (const int fd : held) Put(fd, kForged);
  if (const char* flood = std::getenv("DWV_HOSTILE_FLOOD")) Flood(std::atoll(flood));
  if (const char* wait = std::getenv("DWV_HOSTILE_WAIT")) WaitFor(wait);
  return 0;
}
