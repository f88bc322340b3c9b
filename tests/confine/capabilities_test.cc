// A command gives up every capability, also when the command server
// emptied its bounding set ahead: straight after that, and in a user
// namespace made since (which fills the bounding set again).

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "confine/capabilities.h"
#include "support/bounded_wait.h"

namespace dwv::cmd {
namespace {

// The "CapBnd" line of this process's status, "" when there is none.
std::string BoundingLine() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("CapBnd:", 0) == 0) return line;
  }
  return "";
}

struct AheadCase {
  const char* name;
  bool userNamespace;  // a user namespace is made between the server's drop and the command's
  bool rootOnly;
};

class CapabilitiesAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(CapabilitiesAhead, TheCommandHoldsNoneAfterTheServerDroppedItsBounds) {
  const AheadCase& c = GetParam();
  if (c.rootOnly && ::geteuid() != 0) GTEST_SKIP() << "a plain process cannot empty its bounding set";
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    std::string report;
    DropCapabilityBoundsAhead();
    if (c.userNamespace && ::unshare(CLONE_NEWUSER) != 0) ::_exit(3);
    if (!DropCapabilityBounds()) report += "bounds not dropped; ";
    if (!ClearCapabilitySets()) report += "sets not cleared; ";
    if (!HoldsNoCapability()) report += "a capability is held; ";
    report += BoundingLine();
    ::_exit(::write(pipe[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  const int status = testsupport::WaitBounded(pid, 30000);
  if (status == 3) GTEST_SKIP() << "no user namespace can be made here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "CapBnd:\t0000000000000000");
}

const AheadCase kAheadCases[] = {
    {"RightAfter", false, true},
    {"InAUserNamespaceMadeSince", true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CapabilitiesAhead, ::testing::ValuesIn(kAheadCases),
                         [](const ::testing::TestParamInfo<AheadCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace dwv::cmd
