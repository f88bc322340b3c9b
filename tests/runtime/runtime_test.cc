#include "runtime/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "console/console_services.h"
#include "pc/display.h"
#include "dos/dos_test_folder.h"
#include "pc/terminal.h"
#include "pc/video_adapter.h"

namespace dwv {
namespace {

// The child: a run that ends through Halt(3) with a full screen, whose dump
// goes to `fifo`. The signals start at their defaults, as from a shell.
[[noreturn]] void EndWithAFullScreen(const std::string& fifo) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
  ::setsid();  // no controlling terminal: the display stays in memory
  TerminalClose();
  ::setenv("DWV_SCREEN_DUMP", fifo.c_str(), 1);
  char name[] = "dirweave";
  char* argv[] = {name, nullptr};
  RuntimeStart(1, argv);
  VideoPowerOn();
  ConsoleStartup();
  DisplayStart();
  // 25 rows of a three-byte glyph: the dump is larger than the pipe holds.
  for (std::uint16_t row = 1; row <= 25; ++row) WriteAt(Str255(std::string(80, '\xDB')), row, 1, 0x07);
  Halt(3);
}

// The screen dump is written after the recorded signal dispositions are put
// back. Keys and kill signals that arrive then, while that write waits for
// its reader, must neither end the process by their default action nor cut
// the ending short: it still writes the whole dump and exits with its code.
TEST(RuntimeEnding, SignalsInTheLastStepsDoNotCutTheEndingShort) {
  dostest::TempDir folder;
  const std::string fifo = folder / "dump";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  if (capacity >= 25 * 80 * 3) {
    ::close(reader);
    GTEST_SKIP() << "a pipe here holds the whole dump";
  }

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) EndWithAFullScreen(fifo);

  // The pipe is full once the child is inside the dump's write, past the
  // point where the dispositions were put back and before it can end.
  int waiting = 0;
  bool ended = false;
  for (int i = 0; i < 4000 && waiting < capacity && !ended; ++i) {
    ::usleep(5000);
    if (::ioctl(reader, FIONREAD, &waiting) != 0) waiting = 0;
    int ignored = 0;
    ended = ::waitpid(pid, &ignored, WNOHANG) == pid;
  }
  if (ended || waiting != capacity) {
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(reader);
    FAIL() << "the child's dump did not fill the pipe (ended: " << ended << ")";
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::kill(pid, sig);

  std::string dump;
  ::fcntl(reader, F_SETFL, 0);
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) != 0;) {
    if (n > 0) dump.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(reader);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(dump.size(), 25u * (80 * 3 + 1));
}

}  // namespace
}  // namespace dwv
