#include "archivers/host_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace dwv::cmd {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string Joined(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir).append(1, '/').append(name);
  return path;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The non-empty directories of PATH, in order.
std::vector<std::string_view> PathDirectories() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string_view> dirs;
  while (true) {
    const std::size_t colon = rest.find(':');
    if (const std::string_view dir = rest.substr(0, colon); !dir.empty()) dirs.push_back(dir);
    if (colon == std::string_view::npos) return dirs;
    rest.remove_prefix(colon + 1);
  }
}

// The executable in `dir` whose name equals `name` but for ASCII case, the
// first in byte order; "" when there is none.
std::string FindIgnoringCase(std::string_view dir, std::string_view name) {
  const std::string dirPath(dir);
  DIR* d = ::opendir(dirPath.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view candidate(entry->d_name);
    if (!SameIgnoringCase(candidate, name) || (!best.empty() && candidate >= best)) continue;
    if (IsExecutableFile(Joined(dir, candidate))) best.assign(candidate);
  }
  ::closedir(d);
  return best.empty() ? best : Joined(dir, best);
}

volatile std::sig_atomic_t gEndRequested = 0;

extern "C" void OnEndSignal(int) { gEndRequested = 1; }

int WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
    if (gEndRequested != 0) ::kill(pid, SIGKILL);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string FindCommandOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  if (name.empty()) return {};
  const std::vector<std::string_view> dirs = PathDirectories();
  for (const std::string_view dir : dirs) {
    std::string candidate = Joined(dir, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  for (const std::string_view dir : dirs) {
    std::string candidate = FindIgnoringCase(dir, name);
    if (!candidate.empty()) return candidate;
  }
  return {};
}

bool HostToolPresent(const std::string& name) { return !FindCommandOnPath(name).empty(); }

void StopHostToolsOnEndSignals() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction note {};
    note.sa_handler = OnEndSignal;
    sigemptyset(&note.sa_mask);
    note.sa_flags = 0;  // no restart: a wait or read returns to look at the request
    ::sigaction(sig, &note, nullptr);
  }
}

bool HostToolsEndRequested() { return gEndRequested != 0; }

int RunHostTool(const std::vector<std::string>& argv, std::string* capture) {
  if (argv.empty() || gEndRequested != 0) return -1;
  const std::string program = FindCommandOnPath(argv[0]);
  if (program.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (capture != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (capture != nullptr) {
    ::close(pipeFds[1]);
    if (spawned == 0) {
      char buffer[4096];
      while (true) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
          capture->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          break;
        } else if (gEndRequested != 0) {
          ::kill(pid, SIGKILL);
        }
      }
    }
    ::close(pipeFds[0]);
  }
  if (spawned != 0) return -1;
  return WaitForChild(pid);
}

int RunSharingHandles(const std::string& program, const std::vector<std::string>& argv,
                      const sigset_t* resetToDefault, int& spawnError) {
  spawnError = 0;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (resetToDefault != nullptr) {
    posix_spawnattr_setsigdefault(&attributes, resetToDefault);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: the path is already found, and a file the
  // kernel cannot execute is an error rather than a script for a shell.
  const int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    spawnError = spawned;
    return -1;
  }
  return WaitForChild(pid);
}

}  // namespace dwv::cmd
