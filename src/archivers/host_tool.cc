#include "archivers/host_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "codepage/ascii_case.h"
#include "archivers/pipe_ends.h"
#include "archivers/signal_cleanup.h"
#include "handles/unique_fd.h"
#include "confine/process_limits.h"

extern char** environ;

namespace dwv::cmd {

namespace {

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
    if (!SameIgnoringAsciiCase(candidate, name) || (!best.empty() && candidate >= best)) continue;
    if (IsExecutableFile(Joined(dir, candidate))) best.assign(candidate);
  }
  ::closedir(d);
  return best.empty() ? best : Joined(dir, best);
}

int WaitForChild(pid_t pid) {
  int status = 0;
  pid_t got = -1;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  SetRunningTool(0);
  if (got != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The tool's side of the fork: only async-signal-safe calls. The end
// signals that dwvcmd handles start at their default, ignored ones stay
// ignored, the mask is the one dwvcmd had before it blocked them.
[[noreturn]] void BecomeTool(const char* program, char* const* args, const sigset_t& mask, int input, int output,
                             int error, const HostToolLimits& limits, int reportFd) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (::dup2(input, 0) < 0 || (output >= 0 && ::dup2(output, 1) < 0) || (error >= 0 && ::dup2(error, 2) < 0)) {
    const int failed = errno;
    (void)!::write(reportFd, &failed, sizeof failed);
    ::_exit(127);
  }
  // Hard as well as soft: the tool cannot raise one again. Processor time
  // ends with SIGXCPU, and SIGKILL a second later should the tool catch it.
  LowerLimit(RLIMIT_CORE, 0, 0);
  if (limits.cpuSeconds > 0) {
    const rlim_t seconds = static_cast<rlim_t>(limits.cpuSeconds);
    LowerLimit(RLIMIT_CPU, seconds, seconds + 1);
  }
  if (limits.fileBytes > 0) {
    const rlim_t bytes = static_cast<rlim_t>(limits.fileBytes);
    LowerLimit(RLIMIT_FSIZE, bytes, bytes);
  }
  ::execve(program, args, environ);
  const int failed = errno;
  (void)!::write(reportFd, &failed, sizeof failed);
  ::_exit(127);
}

// Reads the tool's output into `capture` up to kHostCaptureMax; a tool that
// writes more is killed, and its output is read no further.
void ReadCapped(int fd, pid_t pid, std::string& capture) {
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const std::size_t room = kHostCaptureMax - std::min(capture.size(), kHostCaptureMax);
    const std::size_t take = std::min(room, static_cast<std::size_t>(got));
    capture.append(buffer, take);
    if (take < static_cast<std::size_t>(got)) {
      ::kill(pid, SIGKILL);
      return;
    }
  }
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

int RunHostTool(const std::vector<std::string>& argv, std::string* capture, const HostToolLimits& limits) {
  if (argv.empty()) return -1;
  const std::string program = FindCommandOnPath(argv[0]);
  if (program.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Everything the child needs is made before the fork.
  UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd error(capture != nullptr ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1);
  PipeEnds output;
  PipeEnds report;
  const bool ready = input && (capture == nullptr || (error && OpenPipe(output))) && OpenPipe(report);
  pid_t pid = -1;
  if (ready) {
    const EndSignalsHeld held;
    pid = ::fork();
    if (pid == 0) {
      BecomeTool(program.c_str(), args.data(), held.saved, input.Get(), output.write.Get(), error.Get(), limits,
                 report.write.Get());
    }
    if (pid > 0) SetRunningTool(pid);
  }
  // The tool's ends are its own now; ours see the end of its output.
  input.Reset();
  error.Reset();
  output.write.Reset();
  report.write.Reset();
  if (pid < 0) return -1;
  // The report pipe closes at the exec; an errno arrives when it failed.
  int failed = 0;
  ssize_t got = -1;
  while ((got = ::read(report.read.Get(), &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  report.read.Reset();
  if (got <= 0 && capture != nullptr) ReadCapped(output.read.Get(), pid, *capture);
  output.read.Reset();
  const int status = WaitForChild(pid);
  return got > 0 ? -1 : status;
}

int RunSharingHandles(const std::string& program, const std::vector<std::string>& argv,
                      const sigset_t* resetToDefault, int& spawnError) {
  spawnError = 0;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (resetToDefault != nullptr) posix_spawnattr_setsigdefault(&attributes, resetToDefault);
  pid_t pid = -1;
  int spawned = 0;
  {
    // The program starts with dwvcmd's own mask, and is known as the
    // running tool before an end signal can be handled.
    const EndSignalsHeld held;
    posix_spawnattr_setsigmask(&attributes, &held.saved);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (resetToDefault != nullptr) flags |= POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&attributes, flags);
    // posix_spawn, not posix_spawnp: the path is already found, and a file
    // the kernel cannot execute is an error rather than a script for a shell.
    spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, args.data(), environ);
    if (spawned == 0) SetRunningTool(pid);
  }
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    spawnError = spawned;
    return -1;
  }
  return WaitForChild(pid);
}

}  // namespace dwv::cmd
