// Host tools run by the real dwvcmd: the limits meant for a tool are the
// tool's alone, a tool that floods its output is cut off without dwvcmd
// holding what it wrote, and its scratch folder goes on every way out. A
// ZOO goes to lsar first; stand-ins of lsar on a PATH of their own show
// what a tool meets.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archivers/dwvcmd_process.h"
#include "archivers/host_extract.h"
#include "support/process_probe.h"
#include "support/sorted_names.h"

namespace dwv::cmd {
namespace {

constexpr int kRunTimeoutMs = 60000;

// The smallest file the content sniff takes for a ZOO archive; libarchive
// cannot read ZOO, so it goes to the host tools.
void WriteZooHeader(const std::string& path) {
  std::string zoo = "ZOO 2.10 Archive.\x1A";
  zoo.resize(20, '\0');
  zoo += std::string("\xDC\xA7\xC4\xFD", 4);
  zoo.resize(64, '\0');
  e2e::WriteFile(path, zoo);
}

// The soft (or hard) value of one limit in a /proc/PID/limits text
// ("unlimited" as is).
std::string LimitValue(const std::string& limits, const std::string& name, bool hard) {
  std::istringstream in(limits);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream fields(line.substr(name.size()));
    std::string soft;
    std::string hardValue;
    fields >> soft >> hardValue;
    return hard ? hardValue : soft;
  }
  return "<none>";
}

std::string SoftLimit(const std::string& limits, const std::string& name) { return LimitValue(limits, name, false); }
std::string HardLimit(const std::string& limits, const std::string& name) { return LimitValue(limits, name, true); }

TEST(HostToolLimits, AreSetOnTheToolAloneAndDwvcmdKeepsItsOwn) {
  e2e::TempDir area;
  e2e::TempDir work;
  const e2e::TempDir bin;
  WriteZooHeader(area.path + "/x.zoo");
  // The tool waits; the test reads its limits and those of dwvcmd
  // meanwhile.
  const std::string nap = testsupport::UniqueSleepSeconds();
  cmdtest::WriteScript(bin.path + "/lsar", "exec sleep " + nap + "\n");
  cmdtest::WriteScript(bin.path + "/unar", "exit 1\n");

  // dwvcmd itself may dump a core, so that the tool's "none" shows.
  cmdtest::RunningProgram run(cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("zoo xSO F:\\X.ZOO FILE_ID.DIZ DESC.SDI"),
                              work.path, {{"DWV_DRIVE_F", area.path}, {"PATH", cmdtest::PathWith(bin.path)}},
                              bin.path + "/out", 0, rlim_t{1} << 20);
  int toolPid = 0;
  ASSERT_TRUE(cmdtest::WaitUntil([&] { return (toolPid = testsupport::ProcessWithCommandLine({"sleep", nap})) > 0; },
                                 kRunTimeoutMs))
      << run.Output();
  const std::string tool = cmdtest::FileText("/proc/" + std::to_string(toolPid) + "/limits");
  const std::string dwvcmd = cmdtest::FileText("/proc/" + std::to_string(run.pid) + "/limits");
  ::kill(toolPid, SIGKILL);
  ASSERT_TRUE(run.EndsWithin(kRunTimeoutMs));
  const std::string own = cmdtest::FileText("/proc/self/limits");
  ASSERT_FALSE(tool.empty()) << run.Output();
  ASSERT_FALSE(dwvcmd.empty());
  EXPECT_EQ(SoftLimit(tool, "Max cpu time"), "20");
  EXPECT_EQ(SoftLimit(tool, "Max file size"), std::to_string(kHostFileLimit));
  EXPECT_EQ(SoftLimit(tool, "Max core file size"), "0");
  // Hard as well: the tool cannot raise one again.
  EXPECT_EQ(HardLimit(tool, "Max cpu time"), "21");
  EXPECT_EQ(HardLimit(tool, "Max file size"), std::to_string(kHostFileLimit));
  EXPECT_EQ(HardLimit(tool, "Max core file size"), "0");
  EXPECT_EQ(SoftLimit(dwvcmd, "Max file size"), SoftLimit(own, "Max file size"));
  // dwvcmd keeps the hard processor limit of its own read (read_deadline.h),
  // with room for the tool's own 20 s: a hard limit cannot be raised again.
  if (SoftLimit(own, "Max cpu time") == "unlimited") {
    EXPECT_EQ(SoftLimit(dwvcmd, "Max cpu time"), std::to_string(kHostCpuSeconds + 1));
    EXPECT_EQ(HardLimit(dwvcmd, "Max cpu time"), std::to_string(kHostCpuSeconds + 1));
  }
  if (!cmdtest::kAddressSanitizer) {
    EXPECT_EQ(SoftLimit(dwvcmd, "Max core file size"), std::to_string(1 << 20));
  }
  EXPECT_EQ(testsupport::SortedNames(work.path), std::vector<std::string>{});
}

// The tool writes without end; dwvcmd may hold no more than a bounded
// address space (where the build allows one), so keeping the flood would
// end it, and its peak memory shows what it kept.
TEST(HostToolLimits, AToolThatFloodsItsOutputIsCutOffAndDwvcmdGoesOn) {
  e2e::TempDir area;
  e2e::TempDir work;
  const e2e::TempDir bin;
  WriteZooHeader(area.path + "/x.zoo");
  const std::string flood = "flooding-the-listing-" + testsupport::UniqueSleepSeconds();
  cmdtest::WriteScript(bin.path + "/lsar", "exec yes " + flood + "\n");
  cmdtest::WriteScript(bin.path + "/unar", "exit 1\n");

  cmdtest::RunningProgram run(cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("zoo xSO F:\\X.ZOO FILE_ID.DIZ DESC.SDI"),
                              work.path, {{"DWV_DRIVE_F", area.path}, {"PATH", cmdtest::PathWith(bin.path)}},
                              bin.path + "/out", cmdtest::kAddressSanitizer ? 0 : rlim_t{512} << 20);
  ASSERT_TRUE(run.EndsWithin(kRunTimeoutMs)) << "dwvcmd kept reading the flood";
  EXPECT_TRUE(WIFEXITED(run.status)) << "dwvcmd was ended by signal " << WTERMSIG(run.status);
  EXPECT_LT(run.PeakMemory(), 256ll << 20);
  const std::string out = run.Output();
  EXPECT_NE(out.find("ZOO: "), std::string::npos) << out;
  EXPECT_EQ(testsupport::SortedNames(work.path), std::vector<std::string>{});
  EXPECT_EQ(testsupport::ProcessWithCommandLine({"yes", flood}), 0) << "the flooding tool is still running";
}

// A tool that goes on writing after its output is closed (SIGPIPE ignored,
// every failed write shrugged off) is killed at the cap: its run ends
// within moments, long before its processor-time limit (20 s of spinning)
// would end it.
TEST(HostToolLimits, AToolThatFloodsPastTheCapIsKilledThere) {
  e2e::TempDir area;
  e2e::TempDir work;
  const e2e::TempDir bin;
  WriteZooHeader(area.path + "/x.zoo");
  const std::string flood = bin.path + "/flood";
  cmdtest::WriteScript(flood,
                       "trap '' PIPE\nline=$(printf '%01000d' 0)\nwhile :; do printf '%s\\n' \"$line\"; done\n");
  const std::string name = "flood-past-the-cap-" + testsupport::UniqueSleepSeconds();
  cmdtest::WriteScript(bin.path + "/lsar", "exec /bin/sh " + flood + " " + name + "\n");
  cmdtest::WriteScript(bin.path + "/unar", "exit 1\n");

  cmdtest::RunningProgram run(cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("zoo xSO F:\\X.ZOO FILE_ID.DIZ DESC.SDI"),
                              work.path, {{"DWV_DRIVE_F", area.path}, {"PATH", cmdtest::PathWith(bin.path)}},
                              bin.path + "/out");
  // Ten seconds: far above the few milliseconds of a kill at the cap, half
  // the processor time that would end the tool otherwise.
  ASSERT_TRUE(run.EndsWithin(10000)) << "the tool was not killed at the cap";
  EXPECT_TRUE(WIFEXITED(run.status)) << "dwvcmd was ended by signal " << WTERMSIG(run.status);
  const std::string out = run.Output();
  EXPECT_NE(out.find("ZOO: "), std::string::npos) << out;
  EXPECT_EQ(testsupport::SortedNames(work.path), std::vector<std::string>{});
  EXPECT_EQ(testsupport::ProcessWithCommandLine({"/bin/sh", flood, name}), 0) << "the flooding tool is still running";
}

}  // namespace
}  // namespace dwv::cmd
