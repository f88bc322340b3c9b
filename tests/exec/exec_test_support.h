#pragma once
// Helpers for the execution tests: the test child program as a DOS path, its
// log read back, the events of a run, a fork helper for tests that signal a
// running program, and a look at whether a process is still there.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/env_guard.h"
#include "support/poll_until.h"
#include "support/process_probe.h"

namespace dwv::exectest {

using testsupport::EnvGuard;

inline std::string ChildHostPath() { return std::string(DWV_BINARY_DIR) + "/dwv_exec_child"; }

// The test child as a DOS program path: its host path when that fits into
// 79 characters, else "Y:\dwv_exec_child" with drive Y mapped to the build
// folder for as long as this lives.
struct ChildDosPath {
  std::unique_ptr<EnvGuard> drive;
  std::string path;
  ChildDosPath() {
    path = ChildHostPath();
    if (path.size() > 79) {
      drive = std::make_unique<EnvGuard>("DWV_DRIVE_Y", std::string(DWV_BINARY_DIR));
      path = "Y:\\dwv_exec_child";
    }
  }
};

// The child's log: each key with its values in the order written.
inline std::map<std::string, std::vector<std::string>> ReadChildLog(const std::string& path) {
  std::map<std::string, std::vector<std::string>> log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) log[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return log;
}

inline std::string LogValue(const std::string& path, const std::string& key) {
  auto log = ReadChildLog(path);
  auto it = log.find(key);
  return it == log.end() || it->second.empty() ? std::string("<none>") : it->second.back();
}

// Polls until the log holds `key` (true) or `timeoutMs` passes (false).
inline bool WaitForLogKey(const std::string& path, const std::string& key, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (ReadChildLog(path).count(key) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The events of the last run.
inline std::vector<std::pair<int, int>>& Events() {
  static std::vector<std::pair<int, int>> events;
  return events;
}
inline void RecordEvent(std::uint8_t event, std::uint16_t value) { Events().emplace_back(event, value); }

// Standard input on the empty device for as long as this lives.
struct EmptyStdin {
  int saved = ::dup(0);
  EmptyStdin() {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(null);
  }
  ~EmptyStdin() {
    ::dup2(saved, 0);
    ::close(saved);
  }
};

// Whether process `pid` has ended (gone, or a zombie no one reaps yet).
inline bool ProcessEnded(pid_t pid) {
  const char state = testsupport::ProcessStateOf(pid);
  return state == '\0' || state == 'Z' || state == 'X';
}

inline char ProcessState(pid_t pid) {
  const char state = testsupport::ProcessStateOf(pid);
  return state == '\0' ? '?' : state;
}

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
  return testsupport::PollUntil(condition, timeoutMs, 10);
}

// A forked copy of the test process running `body`, whose return value is
// its exit code. The copy starts with the default dispositions of the
// signals the tests send and of those a program takes over, as from a shell.
inline pid_t ForkHelper(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::_exit(body());
  }
  return pid;
}

// The helper's exit status (128 + signal when one ended it), -1 when it has
// not ended within `timeoutMs` (it is then killed). The bound lies well
// below the run time of the children the tests start (kChildSeconds), so a
// signal that does nothing fails the test instead of finishing it late.
inline constexpr int kChildSeconds = 600;
inline int WaitHelper(pid_t pid, int timeoutMs = 10000) {
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace dwv::exectest
