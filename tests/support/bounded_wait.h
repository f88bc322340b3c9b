#pragma once
// Waiting for a child of the test a bounded time: one that has not ended by
// then is killed, so no test hangs on it.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dwv::testsupport {

// The child's exit status (128 + the signal that ended it), or -2 when it
// was still running after `timeoutMs` and had to be killed.
inline int WaitBounded(pid_t pid, int timeoutMs) {
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -2;
}

}  // namespace dwv::testsupport
