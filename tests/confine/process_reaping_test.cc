// The first process of a command's PID namespace (its sentinel) takes no
// signal from inside the namespace, whatever handlers the process that made
// it had: had it kept one, a process of the namespace could end it, and
// with it every process there. Made ahead (as the command server's spare
// does, with no handler of its own but what a runtime may set for faults)
// and made by a command with handlers of its own. And the namespace a root
// command server makes ahead for its spare: the spare's children live in
// it, its sentinel mounts its own process table for the spare and takes no
// signal from inside, and ending it ends what the spare left running.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "confine/process_reaping.h"
#include "e2e/harness.h"
#include "support/bounded_wait.h"
#include "support/poll_until.h"

namespace dwv::cmd {
namespace {

extern "C" void EndAtOnce(int) { ::_exit(9); }

struct SentinelCase {
  const char* name;
  bool ahead;                // PrepareOwnPidNamespace, else EnterOwnPidNamespace
  std::vector<int> handled;  // handlers set before the namespace is made
};

class SentinelSignals : public ::testing::TestWithParam<SentinelCase> {};

// Exit codes of the process that makes the namespace.
constexpr int kNoNamespace = 3;
constexpr int kSentinelEnded = 4;

TEST_P(SentinelSignals, AProcessOfTheNamespaceCannotEndItsFirstProcess) {
  const SentinelCase& c = GetParam();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int sig : c.handled) ::signal(sig, EndAtOnce);
    if (c.ahead) PrepareOwnPidNamespace();
    const ReapingState state = EnterOwnPidNamespace();
    if (state.reaping != Reaping::kPidNamespace) ::_exit(kNoNamespace);
    const pid_t inside = ::fork();
    if (inside == 0) {
      for (const int sig : c.handled) ::kill(1, sig);
      ::kill(1, SIGTERM);
      // Time for a handler to run there, were there one: a process of the
      // namespace is killed when its first process ends.
      const struct timespec pause = {0, 300 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
      ::_exit(0);
    }
    int status = 0;
    if (inside < 0 || ::waitpid(inside, &status, 0) != inside) ::_exit(1);
    ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : kSentinelEnded);
  }
  ASSERT_GT(pid, 0);
  const int status = testsupport::WaitBounded(pid, 30000);
  if (status == kNoNamespace) GTEST_SKIP() << "no PID namespace can be made here";
  EXPECT_EQ(status, 0) << (status == kSentinelEnded ? "the first process ended on a signal from inside" : "");
}

const SentinelCase kSentinelCases[] = {
    {"AheadWithARuntimesFaultHandler", true, {SIGSEGV, SIGBUS}},
    {"AheadWithNoHandler", true, {}},
    {"InACommandWithHandlers", false, {SIGTERM, SIGHUP, SIGUSR1, SIGSEGV}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SentinelSignals, ::testing::ValuesIn(kSentinelCases),
                         [](const ::testing::TestParamInfo<SentinelCase>& param) {
                           return std::string(param.param.name);
                         });

// Whether process `pid` is gone or a zombie.
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[512] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  const char* paren = n > 0 ? std::strrchr(text, ')') : nullptr;
  return paren == nullptr || paren[1] == '\0' || paren[2] == 'Z';
}

// Steps of the test, told by the spare: what it left running (its pid as
// the test sees it) and whether each step held.
struct SpareReport {
  int left = -1;
  int entered = 0;
  int inside = 0;  // the leftover saw itself as a process of the namespace (pid > 1, not its parent's)
  int procMounted = 0;
};

TEST(NamespaceAhead, HoldsTheSparesChildrenAndEndsThemWhenEnded) {
  int pipe[2];
  int done[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ASSERT_EQ(::pipe(done), 0);
  // The test's child plays the server: it has no namespace of its own yet.
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(done[1]);
    // A runtime's handler for faults, which the sentinel must not keep.
    ::signal(SIGSEGV, EndAtOnce);
    // A plain user's server makes it in a user namespace of its own.
    EnterUserNamespaceAhead();
    NamespaceAhead ahead;
    if (!MakeNamespaceAhead(ahead)) ::_exit(3);
    const pid_t spare = ::fork();
    if (spare == 0) {
      SpareReport report;
      report.entered = EnterNamespaceAhead(ahead) && EnterOwnPidNamespace().reaping == Reaping::kPidNamespace;
      report.procMounted = EnterOwnMountNamespace() && MountOwnProc();
      int seen[2];
      if (::pipe(seen) != 0) ::_exit(1);
      const pid_t leftover = ::fork();
      if (leftover == 0) {
        // A process the command leaves running, in a session of its own.
        ::close(pipe[1]);
        ::setsid();
        const int self = static_cast<int>(::getpid());
        for (const int sig : {SIGTERM, SIGSEGV, SIGHUP}) ::kill(1, sig);
        // Time for a handler to run there, were there one.
        const struct timespec pause = {0, 300 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        (void)!::write(seen[1], &self, sizeof self);
        ::pause();
        ::_exit(0);
      }
      ::close(seen[1]);
      int self = 0;
      report.left = static_cast<int>(leftover);
      report.inside = ::read(seen[0], &self, sizeof self) == static_cast<ssize_t>(sizeof self) && self > 1 &&
                      self != static_cast<int>(leftover);
      (void)!::write(pipe[1], &report, sizeof report);
      // The command ends; what it started does not end with it by itself.
      ::_exit(0);
    }
    HandOverNamespaceAhead(ahead);
    ::close(pipe[1]);
    int status = 0;
    if (spare < 0 || ::waitpid(spare, &status, 0) != spare) ::_exit(1);
    // Read by the test before the namespace ends.
    const struct timespec pause = {0, 200 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    EndNamespaceAhead(ahead);
    // Alive until the test has looked (the sentinel would end with it).
    char end = 0;
    (void)!::read(done[0], &end, 1);
    ::_exit(0);
  }
  ASSERT_GT(server, 0);
  ::close(pipe[1]);
  ::close(done[0]);
  SpareReport report;
  const bool told = ::read(pipe[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(pipe[0]);
  const bool aliveBefore = told && report.left > 0 && !Gone(report.left);
  const bool goneAfter = told && report.left > 0 && testsupport::PollUntil([&] { return Gone(report.left); }, 10000);
  ::close(done[1]);
  const int status = testsupport::WaitBounded(server, 30000);
  if (status == 3) GTEST_SKIP() << "no namespace can be made ahead here";
  if (!goneAfter && report.left > 0) ::kill(report.left, SIGKILL);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(told);
  EXPECT_TRUE(report.entered);
  EXPECT_TRUE(report.inside);
  // Where the interpreter says its confinement falls short (a chroot whose
  // root is no mount of its own), the namespace's own /proc may not be had.
  if (e2e::ConfinementShortfall().empty()) {
    EXPECT_TRUE(report.procMounted);
  }
  EXPECT_TRUE(aliveBefore) << "the leftover was gone before the namespace was ended (its signals to the sentinel?)";
  EXPECT_TRUE(goneAfter) << "what the spare left running outlived its namespace";
}

}  // namespace
}  // namespace dwv::cmd
