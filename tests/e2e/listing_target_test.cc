// Where the listing goes, when that is no ordinary file: a named directory
// file must be a regular file or the null device, and a run held in a write
// to a pipe that nobody reads still ends on SIGTERM, SIGHUP and Ctrl-C,
// writing nothing more to it. The real program, headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/harness.h"
#include "support/process_probe.h"

namespace dwv::e2e {
namespace {

bool IsFifo(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void MakeArea(const std::string& area, int files) {
  ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
  for (int i = 0; i < files; ++i) WriteFile(area + "/FILE" + std::to_string(i) + ".TXT", "x");
}

struct Target {
  const char* what;
  std::string name;  // the /f value, relative to the run's folder
  std::string line;  // the line the run must show; empty: the listing is made
};

TEST(ListingTarget, ANamedDirectoryFileIsARegularFileOrTheNullDevice) {
  TempDir tmp;
  MakeArea(tmp.path + "/area", 3);
  ASSERT_EQ(::mkfifo((tmp.path + "/LIST.FIF").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((tmp.path + "/LIST.DIR").c_str(), 0755), 0);
  const Target targets[] = {
      {"a FIFO nobody reads", "LIST.FIF", "Error opening file (LIST.FIF).  Aborting..."},
      {"a device other than the null device", "/dev/zero", "Error opening file (/DEV/ZERO).  Aborting..."},
      {"a folder", "LIST.DIR", "Error creating file (LIST.DIR).  Aborting..."},
      {"the null device", "/dev/null", ""},
      {"a new file", "LIST.NEW", ""},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.what);
    const std::string dump = tmp.path + "/screen.txt";
    ::unlink(dump.c_str());
    RunOptions options;
    options.args = {"/d" + tmp.path + "/area", "/f" + t.name, "/i"};
    options.cwd = tmp.path;
    options.env = {{"DWV_SCREEN_DUMP", dump}};
    options.timeoutMs = 20000;
    const RunResult r = RunProgram(BinaryPath("dirweave"), options);
    EXPECT_FALSE(r.timedOut) << "the run hung";
    EXPECT_EQ(r.exitCode, 0);
    const std::string screen = Slurp(dump);
    if (t.line.empty()) {
      EXPECT_NE(screen.find("Done!"), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(t.line), std::string::npos) << screen;
      EXPECT_EQ(screen.find("Processing"), std::string::npos) << screen;
    }
  }
  EXPECT_TRUE(IsFifo(tmp.path + "/LIST.FIF"));
  EXPECT_EQ(Slurp(tmp.path + "/LIST.NEW").size(), 3u * (12 + 9 + 2 + 8 + 2 + 36 + 2));
}

std::string ProcField(pid_t pid, const std::string& file) {
  return testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/" + file);
}

// Asleep in a write to the pipe, or in the wait for room that goes before
// one, as the kernel reports it.
bool HeldInWrite(pid_t pid) {
  const std::string wchan = ProcField(pid, "wchan");
  return wchan.find("pipe_write") != std::string::npos || wchan.find("poll") != std::string::npos;
}

// The listing goes to standard output (an empty /f), a pipe of one page
// that the test stops reading: the run is held in its write. The signal
// ends it with exit code 255, and the pipe holds what it held then: whole
// entries, nothing more.
TEST(ListingTarget, ARunHeldInAWriteToAPipeEndsOnTheSignals) {
  TempDir tmp;
  MakeArea(tmp.path + "/area", 400);
  constexpr std::size_t kEntry = 12 + 9 + 2 + 8 + 2 + 36 + 2;
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(fds[0], F_SETPIPE_SZ, 4096), 0);
    const std::string exe = BinaryPath("dirweave");
    const std::string dirArg = "/d" + tmp.path + "/area";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(fds[1], 1);
      ::dup2(null, 2);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::chdir(tmp.path.c_str()) != 0) ::_exit(126);
      ::execl(exe.c_str(), exe.c_str(), dirArg.c_str(), "/f", "/i", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Held: the pipe is full and the program asleep in its write to it.
    int waiting = 0;
    bool held = false;
    for (int i = 0; i < 2000 && !held; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::ioctl(fds[0], FIONREAD, &waiting) != 0) waiting = 0;
      held = waiting > 0 && HeldInWrite(pid);
    }
    int status = 0;
    bool ended = false;
    if (held) {
      ::kill(pid, sig);
      for (int i = 0; i < 1000 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    std::string taken;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) taken.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ASSERT_TRUE(held) << "the run was not held in its write";
    ASSERT_TRUE(ended) << "the signal did not end the run";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(waiting)) << "written after the signal";
    EXPECT_EQ(taken.size() % kEntry, 0u);
    EXPECT_EQ(taken.substr(0, 5), "FILE0");
    EXPECT_LT(taken.size(), 400 * kEntry);
  }
}

}  // namespace
}  // namespace dwv::e2e
