// Every test leaves the process as it found it: the processors it may run
// on, the current folder, the environment, the file mode mask, the signal
// mask and the file size limit are taken before each test and compared after
// it; a difference fails the test that made it, so it cannot show up later as
// the failure of another test that happens to run after it in the same
// process (in a shuffled order, or in a repeat).

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

extern char** environ;

namespace dwv::testsupport {
namespace {

struct ProcessState {
  std::string processors;  // the affinity as a list of processor numbers
  std::string folder;
  std::set<std::string> environment;
  mode_t umask = 0;
  std::string blocked;  // the numbers of the blocked signals
  rlim_t fileSizeSoft = 0;
  rlim_t fileSizeHard = 0;
};

ProcessState Take() {
  ProcessState state;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &cpus)) state.processors += std::to_string(cpu) + " ";
  }
  char folder[4096];
  state.folder = ::getcwd(folder, sizeof folder) != nullptr ? folder : "<none>";
  for (char** entry = environ; *entry != nullptr; ++entry) state.environment.insert(*entry);
  state.umask = ::umask(022);
  ::umask(state.umask);
  sigset_t mask;
  sigemptyset(&mask);
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&mask, sig) == 1) state.blocked += std::to_string(sig) + " ";
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    state.fileSizeSoft = limit.rlim_cur;
    state.fileSizeHard = limit.rlim_max;
  }
  return state;
}

// The variables of `a` that `b` lacks or holds with another value.
std::string Missing(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string names;
  for (const std::string& entry : a)
    if (b.count(entry) == 0) names += " " + entry.substr(0, entry.find('='));
  return names;
}

class StateCheck : public ::testing::EmptyTestEventListener {
  ProcessState before_;
  void OnTestStart(const ::testing::TestInfo&) override { before_ = Take(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const ProcessState after = Take();
    EXPECT_EQ(after.processors, before_.processors) << "the test left the processors the process may run on";
    EXPECT_EQ(after.folder, before_.folder) << "the test left the current folder";
    EXPECT_TRUE(after.environment == before_.environment)
        << "the test left the environment: set" << Missing(after.environment, before_.environment)
        << "; unset or changed" << Missing(before_.environment, after.environment);
    EXPECT_EQ(after.umask, before_.umask) << "the test left the file mode mask";
    EXPECT_EQ(after.blocked, before_.blocked) << "the test left signals blocked or let go";
    EXPECT_EQ(after.fileSizeSoft, before_.fileSizeSoft) << "the test left the file size limit";
    EXPECT_EQ(after.fileSizeHard, before_.fileSizeHard) << "the test left the file size limit";
  }
};

// Registered when the test program is loaded, before any test runs; the
// listener list owns it.
[[maybe_unused]] const bool kRegistered = (::testing::UnitTest::GetInstance()->listeners().Append(new StateCheck), true);

}  // namespace
}  // namespace dwv::testsupport
