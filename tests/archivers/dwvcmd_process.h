#pragma once
// A built program started headless in a session of its own (no terminal,
// standard input the empty device), as dirweave starts dwvcmd, but left
// running so that a test can signal it, stop it or look at what it has
// written meanwhile. Every wait is bounded; the destructor kills whatever is
// left of its group.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/poll_until.h"
#include "support/process_probe.h"

namespace dwv::cmdtest {

// Whether the programs are built with AddressSanitizer, which needs a huge
// address space and turns core dumps off in every process it runs in.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Polls `ready` every 5 ms for at most `timeoutMs`; whether it became true.
template <typename Ready>
bool WaitUntil(Ready ready, int timeoutMs) {
  return testsupport::PollUntil(ready, timeoutMs, 5);
}

struct RunningProgram {
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
  struct rusage usage {};  // once ended
  std::string outFile;     // standard output and error

  // Starts dwvcmd in `cwd` with `env` added to this process's environment;
  // `addressLimit` > 0 bounds its address space (RLIMIT_AS), `coreLimit` > 0
  // lets it dump a core of that size (RLIMIT_CORE).
  RunningProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                 const e2e::EnvList& env, const std::string& output, rlim_t addressLimit = 0, rlim_t coreLimit = 0)
      : outFile(output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid != 0) return;
    ::setsid();
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (addressLimit > 0) {
      const struct rlimit limit = {addressLimit, addressLimit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (coreLimit > 0) {
      const struct rlimit limit = {coreLimit, coreLimit};
      ::setrlimit(RLIMIT_CORE, &limit);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(121);
  }
  ~RunningProgram() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      if (!ended) ::waitpid(pid, &status, 0);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Whether it has ended, reaping it then; waits at most `timeoutMs`.
  bool EndsWithin(int timeoutMs) {
    if (!ended) ended = WaitUntil([&] { return ::wait4(pid, &status, WNOHANG, &usage) == pid; }, timeoutMs);
    return ended;
  }
  bool StillRuns() { return !EndsWithin(0); }
  // The most memory it held, in bytes.
  long long PeakMemory() const { return static_cast<long long>(usage.ru_maxrss) * 1024; }
  bool EndedBySignal(int sig) const { return ended && WIFSIGNALED(status) && WTERMSIG(status) == sig; }
  int ExitCode() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  std::string Output() const { return e2e::ReadFile(outFile); }
};

// What a file holds; "" while it does not exist (no test failure).
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The built dwvcmd with "/C " and the command as one argument.
inline std::string DwvcmdPath() { return e2e::BinaryPath("dwvcmd"); }
inline std::vector<std::string> DwvcmdArgs(const std::string& command) { return {"/C " + command}; }

// Whether a process of that number still exists (and is not a zombie).
inline bool ProcessAlive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const char state = testsupport::ProcessStateOf(pid);
  return state != '\0' && state != 'Z';
}

// Watches a folder for the hidden copy of a comment change, to stop the
// change (SIGSTOP to its whole session: the change and the worker that
// builds the copy) at the first write to its copy (its lock is taken by
// then), in the middle of writing it. The copy is written inside the
// change's private folder (a hidden folder beside the archive), or as a
// hidden file beside it.
struct CopyWatch {
  int fd = -1;
  int folderWatch = -1;
  std::string folder;
  explicit CopyWatch(const std::string& watched) : folder(watched) {
    fd = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    folderWatch = ::inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CREATE);
    EXPECT_GE(folderWatch, 0);
  }
  ~CopyWatch() {
    if (fd >= 0) ::close(fd);
  }
  CopyWatch(const CopyWatch&) = delete;
  CopyWatch& operator=(const CopyWatch&) = delete;

  // Whether the session of `pid` was stopped at a write to a ".dwvtmp-"
  // name, or to a file in a ".dwvtmp-" folder, within `timeoutMs`.
  bool StopAtTheCopy(pid_t pid, int timeoutMs) {
    alignas(struct inotify_event) char events[4096];
    while (true) {
      struct pollfd ready = {fd, POLLIN, 0};
      if (::poll(&ready, 1, timeoutMs) != 1) return false;
      const ssize_t got = ::read(fd, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        const bool hidden = event->len > 0 && std::string(event->name).rfind(".dwvtmp-", 0) == 0;
        if (event->wd == folderWatch && hidden && (event->mask & IN_ISDIR) != 0) {
          ::inotify_add_watch(fd, (folder + "/" + event->name).c_str(), IN_MODIFY);
        } else if ((event->mask & IN_MODIFY) != 0 && (hidden || event->wd != folderWatch)) {
          ::kill(-pid, SIGSTOP);
          return true;
        }
      }
    }
  }
};

// A script on a PATH of its own standing in for a host tool.
// Its folder is opened to everyone: a root run's commands run as an id of
// their own, which must reach it.
inline void WriteScript(const std::string& path, const std::string& text) {
  e2e::WriteFile(path, "#!/bin/sh\n" + text);
  ::chmod(path.c_str(), 0755);
  ::chmod(path.substr(0, path.rfind('/')).c_str(), 0755);
}

inline std::string PathWith(const std::string& folder) {
  const char* path = std::getenv("PATH");
  return folder + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace dwv::cmdtest
