// The first process of a command's PID namespace (its sentinel) takes no
// signal from inside the namespace, whatever handlers the process that made
// it had: had it kept one, a process of the namespace could end it, and
// with it every process there. Made ahead (as the command server's spare
// does, with no handler of its own but what a runtime may set for faults)
// and made by a command with handlers of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#include "confine/process_reaping.h"
#include "support/bounded_wait.h"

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

}  // namespace
}  // namespace dwv::cmd
