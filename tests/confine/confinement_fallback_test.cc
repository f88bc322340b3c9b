// What a command does where the kernel lacks a piece of its confinement
// (taken away from dwvcmd by a seccomp filter put on it before it starts):
// without PID namespaces it is a child subreaper, and a daemon its host
// tool leaves by a double fork still ends with it; without seccomp filters
// the command runs. Either way the run log names what is not in force.

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "e2e/harness.h"
#include "support/bounded_wait.h"
#include "support/process_probe.h"
#include "support/seccomp_filter.h"

namespace dwv::cmd {
namespace {

using e2e::BinaryPath;
using e2e::FindProgram;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::WriteFile;

// What the filter put on dwvcmd takes away.
enum class Missing { kNamespaces, kSeccomp };

// unshare refused (EPERM), as where namespaces are not allowed; or every
// way to put on a seccomp filter refused (EINVAL), as on a kernel without.
bool TakeAway(Missing missing) {
  if (missing == Missing::kNamespaces) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return testsupport::InstallSeccompFilter(filter);
  }
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return testsupport::InstallSeccompFilter(filter);
}

// A ZOO goes to lsar first: here a stand-in that leaves a daemon (a double
// fork, a session of its own) sleeping `nap` and ends.
struct DaemonArea {
  TempDir root;
  std::string work = root.path + "/WORK";
  std::string bin = root.path + "/BIN";
  std::string log = root.path + "/RUN.LOG";
  std::string nap = testsupport::UniqueSleepSeconds();

  DaemonArea() {
    ::chmod(root.path.c_str(), 0755);
    for (const std::string& folder : {work, bin}) ::mkdir(folder.c_str(), 0755);
    std::string zoo = "ZOO 2.10 Archive.\x1A";
    zoo.resize(20, '\0');
    zoo += std::string("\xDC\xA7\xC4\xFD", 4);
    zoo.resize(64, '\0');
    WriteFile(root.path + "/X.ZOO", zoo);
    WriteFile(bin + "/lsar", "#!/bin/sh\n( setsid sleep " + nap + " </dev/null >/dev/null 2>&1 & )\nexit 1\n");
    WriteFile(bin + "/unar", "#!/bin/sh\nexit 1\n");
    for (const char* tool : {"/lsar", "/unar"}) ::chmod((bin + tool).c_str(), 0755);
  }
};

// Runs dwvcmd /C on the ZOO in WORK with `missing` taken away; its status,
// or -1 when the filter cannot be put on here.
int RunWithout(Missing missing, const DaemonArea& place) {
  const std::string dwvcmd = BinaryPath("dwvcmd");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("PATH", (place.bin + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("DWV_RUN_LOG", place.log.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (::chdir(place.work.c_str()) != 0 || !TakeAway(missing)) ::_exit(120);
    ::execl(dwvcmd.c_str(), "dwvcmd", "/C zoo xSO ..\\X.ZOO FILE_ID.DIZ DESC.SDI", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  if (pid < 0) return -1;
  const int code = testsupport::WaitBounded(pid, 60000);
  return code == 120 ? -1 : code;
}

TEST(ConfinementFallback, WithoutPidNamespacesTheCommandEndsWhatItsToolLeftAsItsSubreaper) {
  DaemonArea place;
  const int status = RunWithout(Missing::kNamespaces, place);
  if (status == -1) GTEST_SKIP() << "seccomp filters are not available here: namespaces cannot be taken away";
  EXPECT_EQ(status, 1);
  const int left = testsupport::ProcessWithCommandLine({"sleep", place.nap});
  if (left > 0) ::kill(left, SIGKILL);
  EXPECT_EQ(left, 0) << "the daemon outlived the command";
  const std::string log = ReadFile(place.log);
  EXPECT_EQ(log.rfind("dwvcmd: not in force: the read-only view outside its folders (", 0), 0u) << log;
  EXPECT_NE(log.find("dwvcmd: no PID namespace (Operation not permitted), what the command starts is ended by "
                     "the command as its subreaper; zoo: "),
            std::string::npos)
      << log;
}

TEST(ConfinementFallback, WithoutSeccompTheCommandRunsAndTheRunLogSaysSo) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  DaemonArea place;
  const int status = RunWithout(Missing::kSeccomp, place);
  if (status == -1) GTEST_SKIP() << "seccomp filters are not available here: they cannot be taken away";
  EXPECT_EQ(status, 1);
  const int left = testsupport::ProcessWithCommandLine({"sleep", place.nap});
  if (left > 0) ::kill(left, SIGKILL);
  EXPECT_EQ(left, 0) << "the daemon outlived the command";
  const std::string log = ReadFile(place.log);
  EXPECT_EQ(log.rfind("dwvcmd: not in force: the seccomp filter (the kernel has no seccomp filters); zoo: ", 0), 0u)
      << log;
}

}  // namespace
}  // namespace dwv::cmd
