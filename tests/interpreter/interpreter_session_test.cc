// dwvcmd without /C: command lines read from standard input, from a pipe
// (no prompt) and from a terminal in tmux (with a prompt).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/harness.h"

namespace dwv::cmd {
namespace {

using e2e::BinaryPath;
using e2e::ReadFile;
using e2e::TempDir;

struct SessionResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs dwvcmd without arguments in `cwd` with `input` written to its
// standard input through a pipe, which is then closed; reads its output
// through pipes until they close. Killed after 60 s.
SessionResult RunSession(const std::string& cwd, const std::string& input) {
  SessionResult result;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  const std::string exe = BinaryPath("dwvcmd");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    ::execv(exe.c_str(), argv);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    return result;
  }
  // The input is small: the pipe holds it all, so writing first cannot block
  // on a child that waits for us to read.
  // SIGPIPE is ignored for this write only: a test process that kept it
  // ignored would hand that on to every later child it forks.
  void (*const pipeBefore)(int) = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  ::signal(SIGPIPE, pipeBefore);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const int ready = ::poll(fds, 2, 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ADD_FAILURE() << "dwvcmd did not end";
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(DwvcmdSession, RunsEachLineOfAPipeWithoutAPrompt) {
  TempDir dir;
  const SessionResult r = RunSession(dir.path,
                                     "printf a\r\n"
                                     "\n"
                                     "printf [%s] \"b c\" >OUT.TXT\n"
                                     "no-such-command-dwv x\n"
                                     "printf d>>out.txt\n"
                                     "printf e");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ae");
  EXPECT_EQ(r.err, "Bad command or file name: no-such-command-dwv\n");
  EXPECT_EQ(ReadFile(dir.path + "/OUT.TXT"), "[b c]d");
}

TEST(DwvcmdSession, AProgramReadsTheInputWhereTheLineEnded) {
  TempDir dir;
  // cat shares the session's standard input, so it gets the rest of it: the
  // lines were read no further than their ends.
  const SessionResult r = RunSession(dir.path, "printf a\ncat\nprintf b\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "aprintf b\n");
  EXPECT_EQ(r.err, "");
}

TEST(DwvcmdSession, EndsWithTheLastStatusOrAtExit) {
  TempDir dir;
  struct Case {
    const char* input;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"printf a\nfalse\n", 1, "a"},
      {"false\nprintf a\n", 0, "a"},
      {"printf a\nexit\nprintf b\n", 0, "a"},
      {"false\n  EXIT  \nprintf b\n", 1, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    const SessionResult r = RunSession(dir.path, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.err, "") << c.input;
  }
}

// Polls the screen until a row holds `part` and ends with `end`.
bool WaitForRow(const e2e::TmuxSession& s, const std::string& part, const std::string& end) {
  for (int tries = 0; tries < 200; ++tries) {
    for (const std::string& row : e2e::CaptureScreen(s).rows) {
      if (row.find(part) != std::string::npos && row.size() >= end.size() &&
          row.compare(row.size() - end.size(), std::string::npos, end) == 0)
        return true;
    }
    ::usleep(50000);
  }
  return false;
}

// dwvcmd started in a tmux pane of its own, in a fresh folder, showing its
// first prompt (the folder's name and ">").
class DwvcmdTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e2e::MissingProgram("tmux"), "");
    here = std::filesystem::canonical(dir.path).filename().string();
    s = e2e::StartInTmux({BinaryPath("dwvcmd")}, dir.path, {});
    ASSERT_FALSE(s.socket.empty());
    ASSERT_TRUE(e2e::WaitForText(s, here + ">", 10000));
  }
  TempDir dir;
  std::string here;
  e2e::TmuxSession s;
};

TEST_F(DwvcmdTerminal, PromptsAtATerminal) {
  e2e::SendKeys(s, "printf [%s] \"x y\" >OUT.TXT");
  e2e::SendKeys(s, "Enter");
  e2e::SendKeys(s, "printf shown");
  e2e::SendKeys(s, "Enter");
  // No newline after the output: the next prompt follows it on its row.
  EXPECT_TRUE(WaitForRow(s, "shown", here + ">"));
  e2e::SendKeys(s, "exit");
  e2e::SendKeys(s, "Enter");
  EXPECT_EQ(e2e::WaitForExit(s, 10000), 0);
  EXPECT_EQ(ReadFile(dir.path + "/OUT.TXT"), "[x y]");
}

TEST_F(DwvcmdTerminal, CtrlCEndsTheProgramButNotTheSession) {
  e2e::SendKeys(s, "C-c");  // at the prompt: ignored
  e2e::SendKeys(s, "cat");
  e2e::SendKeys(s, "Enter");
  e2e::SendKeys(s, "ready");
  e2e::SendKeys(s, "Enter");
  // The terminal's echo and cat's copy: cat is running.
  ASSERT_TRUE(e2e::WaitForText(s, "ready\nready", 10000));
  e2e::SendKeys(s, "C-c");
  ASSERT_TRUE(WaitForRow(s, "", here + ">"));
  e2e::SendKeys(s, "exit");
  e2e::SendKeys(s, "Enter");
  EXPECT_EQ(e2e::WaitForExit(s, 10000), 128 + SIGINT) << "the status of cat, ended by Ctrl-C";
}

}  // namespace
}  // namespace dwv::cmd
