/*
 * Runs steps in a forked child and brings the name of the failing one back over a pipe. The parent
 * waits for the child first and reads the pipe only afterwards, so the name has to fit into the
 * pipe's buffer: a longer one would block the child until the time limit. Text in the pipe
 * outranks the exit status.
 */
#include "support/child_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/bounded_wait.h"

namespace dwv::testsupport {

namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// What the child wrote before it ended. The read end does not wait: a
// process the child forked may still hold the write end.
std::string ReadWritten(int fd) {
  std::string text;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[256];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that no write end is open any more, -1 with EAGAIN that the pipe is empty but still
    // held open; both end the report.
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string StepsInChild(const std::function<std::string()>& steps, int timeoutMs) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("no pipe for the child's report: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return std::string("no child: ") + std::strerror(errno);
  }
  if (pid == 0) {
    ::close(report[0]);
    std::string failed;
    try {
      failed = steps();
    } catch (...) {
      // Never back into the test runner of the parent's copy.
      failed = "the steps threw an exception";
    }
    // Written before _exit, which skips the exit handlers and stdio buffers copied from the
    // parent.
    WriteAll(report[1], failed);
    ::_exit(failed.empty() ? 0 : 1);
  }
  ::close(report[1]);
  const int status = WaitBounded(pid, timeoutMs);
  const std::string named = ReadWritten(report[0]);
  ::close(report[0]);
  if (!named.empty()) return named;
  if (status == 0) return "";
  if (status == -2) return "the child was still running after " + std::to_string(timeoutMs) + " ms (killed)";
  std::string ended = "the child ended with status " + std::to_string(status);
  // Status 139, for example, reads as signal 11.
  if (status > 128) ended += " (128 + signal " + std::to_string(status - 128) + ")";
  return ended + " without naming a step";
}

}  // namespace dwv::testsupport
