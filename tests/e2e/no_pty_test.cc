// A machine without pseudo-terminals (a chroot without /dev/pts, a
// container, a service with private devices): dirweave runs in a mount
// namespace of its own in which /dev/ptmx is the empty device, or with the
// ioctls that set up a pty refused, so no pty can be opened. The archivers' output then comes through a pipe: every
// description still arrives, the screen is the one a run with a pty draws,
// and the run log says once that there was no pty.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/bounded_wait.h"
#include "support/process_probe.h"
#include "support/seccomp_filter.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kSampleFiles[] = {"BOTHDESC.ZIP", "GAMES.LZH",   "NODESC.ZIP", "README.TXT",
                                    "SDIONLY.ZIP",  "TOOLKIT.ZIP", "UTILS.ARJ"};
// The sample files whose archives hold a description.
const char* const kDescribed[] = {"BOTHDESC.ZIP", "GAMES.LZH", "SDIONLY.ZIP", "TOOLKIT.ZIP", "UTILS.ARJ"};
const char kNote[] = "no pseudo-terminal can be opened, archiver output comes through a pipe; ";

void CopySampleArea(const std::string& area, const std::vector<const char*>& names) {
  fs::create_directory(area);
  for (const char* name : names) {
    fs::copy_file(SourcePath(std::string("examples/files/") + name), area + "/" + name);
    SetFileDate(area + "/" + name, 1994, 3, 7);
  }
}

// argv run in a mount namespace of its own (private, so nothing reaches this
// machine's mounts) where /dev/ptmx is /dev/null. The shell runs a fixed
// script; the program and its arguments reach it as "$@", never as script.
std::vector<std::string> WithoutPty(const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped = {
      "unshare", "-m", "--propagation", "private", "sh", "-c", "mount --bind /dev/null /dev/ptmx && exec \"$@\"", "sh"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Why such a namespace cannot be had here; "" when it can.
std::string NamespaceSkipReason() {
  const std::vector<std::string> probe = WithoutPty({"true"});
  RunOptions options;
  options.args.assign(probe.begin() + 1, probe.end());
  const RunResult r = RunProgram(probe.front(), options);
  if (r.exitCode != 0)
    return "no mount namespace with /dev/ptmx masked can be made here (needs root and namespaces): " + r.err;
  return {};
}

struct AreaRun {
  TempDir tmp;
  std::string area = tmp.path + "/FILES";
  std::string list = tmp.path + "/FILES.LST";
  std::string log = tmp.path + "/RUN.LOG";
  std::string dump = tmp.path + "/SCREEN.TXT";
  explicit AreaRun(const std::vector<const char*>& names = {std::begin(kSampleFiles), std::end(kSampleFiles)}) {
    CopySampleArea(area, names);
  }
  // What a run left, taken away so that the next run starts afresh in the
  // same folders (their names are on the screen).
  struct Left {
    std::string list, log, dump;
  };
  Left Take() const {
    Left left{ReadFile(list), ReadFile(log), ReadFile(dump)};
    for (const std::string& path : {list, log, dump}) fs::remove(path);
    return left;
  }
  std::vector<std::string> Argv() const { return {BinaryPath("dirweave"), "/d" + area, "/fFILES.LST"}; }
  EnvList Env() const { return {{"DWV_RUN_LOG", log}, {"DWV_SCREEN_DUMP", dump}}; }
};

RunResult RunHeadless(const AreaRun& run, bool withoutPty) {
  const std::vector<std::string> argv = withoutPty ? WithoutPty(run.Argv()) : run.Argv();
  RunOptions options;
  options.args.assign(argv.begin() + 1, argv.end());
  options.cwd = run.tmp.path;
  options.env = run.Env();
  return RunProgram(argv.front(), options);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A run without a pty against one with it, in the same folders.
void ExpectTheSameAsWithAPty(const AreaRun::Left& withPty, const AreaRun::Left& withoutPty) {
  const std::string& listing = withoutPty.list;
  EXPECT_EQ(listing, withPty.list);
  for (const char* name : kDescribed) {
    const std::size_t at = listing.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    const std::string line = listing.substr(at, listing.find('\n', at) - at);
    EXPECT_EQ(line.find("Description is unknown at this time."), std::string::npos) << line;
  }
  // The command window and everything else: drawn the same.
  EXPECT_EQ(withoutPty.dump, withPty.dump);
  EXPECT_EQ(Count(withoutPty.log, kNote), 1u) << withoutPty.log;
  EXPECT_EQ(withoutPty.log.find(std::string("BOTHDESC.ZIP  ") + kNote), 0u) << withoutPty.log;
  EXPECT_EQ(Count(withPty.log, kNote), 0u) << withPty.log;
}

TEST(NoPty, EveryArchiveStillGivesItsDescriptionAndTheRunLogSaysSoOnce) {
  ASSERT_EQ(MissingProgram("unshare"), "");
  if (const std::string reason = NamespaceSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  const AreaRun run;
  const RunResult a = RunHeadless(run, false);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  const AreaRun::Left withPty = run.Take();
  const RunResult b = RunHeadless(run, true);
  ASSERT_EQ(b.exitCode, 0) << b.err;
  ExpectTheSameAsWithAPty(withPty, run.Take());
}

// Runs the area's dirweave with the two ioctls that set up a pty's slave side
// (TIOCGPTN, TIOCGPTPEER) refused by a seccomp filter, as a service whose
// devices forbid it: no privilege needed; `extra` is added to the run's
// environment. The exit status, -1 when seccomp is not available, -2 when
// the run had to be killed after `boundMs`.
int RunWithPtySetupRefused(const AreaRun& run, const EnvList& extra = {}, int boundMs = 60000) {
  const std::vector<std::string> argv = run.Argv();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : run.Env()) ::setenv(name.c_str(), value.c_str(), 1);
    for (const auto& [name, value] : extra) ::setenv(name.c_str(), value.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::setsid();  // no controlling terminal, as a service has none
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCGPTN, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCGPTPEER, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (::chdir(run.tmp.path.c_str()) != 0 || !testsupport::InstallSeccompFilter(filter)) ::_exit(120);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(121);
  }
  if (pid < 0) return -1;
  const int code = testsupport::WaitBounded(pid, boundMs);
  return code == 120 ? -1 : code;
}

TEST(NoPty, ARunWhosePtyCannotBeSetUpGoesThroughAPipeToo) {
  const AreaRun run;
  const RunResult a = RunHeadless(run, false);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  const AreaRun::Left withPty = run.Take();
  const int status = RunWithPtySetupRefused(run);
  if (status == -1) GTEST_SKIP() << "seccomp filters are not available here";
  ASSERT_EQ(status, 0);
  ExpectTheSameAsWithAPty(withPty, run.Take());
}

// Through a pipe the time limit still holds: an archiver that prints
// nothing and would sleep for minutes is ended at DWV_COMMAND_TIMEOUT (2 s)
// and the run goes on, so it ends within moments of the limit, not when the
// archiver would have.
TEST(NoPty, TheTimeLimitEndsAnArchiverThatPrintsNothing) {
  const AreaRun run({"TOOLKIT.ZIP"});
  const std::string nap = testsupport::UniqueSleepSeconds();
  const std::string hang = run.tmp.path + "/hang";
  WriteFile(hang, "#!/bin/sh\nexec sleep " + nap + "\n");
  ::chmod(hang.c_str(), 0755);
  // Twenty seconds: ten times the limit, far below the archiver's sleep.
  const int status = RunWithPtySetupRefused(run, {{"COMSPEC", hang}, {"DWV_COMMAND_TIMEOUT", "2"}}, 20000);
  if (const int left = testsupport::ProcessWithCommandLine({"sleep", nap}); left > 0) ::kill(left, SIGKILL);
  if (status == -1) GTEST_SKIP() << "seccomp filters are not available here";
  ASSERT_EQ(status, 0) << "the run was still waiting for its archiver";
  const std::string log = ReadFile(run.log);
  EXPECT_EQ(log.find(std::string("TOOLKIT.ZIP  ") + kNote + "command timed out; "), 0u) << log;
  EXPECT_NE(ReadFile(run.list).find("Description is unknown at this time."), std::string::npos);
}

std::vector<std::string> ScreenInTmux(const AreaRun& run, bool withoutPty) {
  TmuxSession session = StartInTmux(withoutPty ? WithoutPty(run.Argv()) : run.Argv(), run.tmp.path, run.Env());
  EXPECT_EQ(WaitForExit(session, 60000), 0);
  EXPECT_TRUE(WaitForText(session, "Done!", 10000));
  const TmuxScreen screen = FinalScreen(session);
  StopTmux(session);
  return screen.rows;
}

TEST(NoPty, TheTerminalShowsTheScreenOfARunWithAPseudoTerminal) {
  ASSERT_EQ(MissingProgram("tmux"), "");
  ASSERT_EQ(MissingProgram("unshare"), "");
  if (const std::string reason = NamespaceSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  const AreaRun run;
  const std::vector<std::string> expected = ScreenInTmux(run, false);
  run.Take();
  const std::vector<std::string> shown = ScreenInTmux(run, true);
  ASSERT_EQ(shown.size(), 25u);
  EXPECT_EQ(shown, expected);
  // The archivers' own lines are in the command window, at its left edge.
  std::string window;
  for (int row = 3; row < 15; ++row) window += shown[static_cast<std::size_t>(row)] + "\n";
  EXPECT_NE(window.find("\n  Extracting: FILE_ID.DIZ\n"), std::string::npos) << window;
  EXPECT_EQ(Count(run.Take().log, kNote), 1u);
}

}  // namespace
}  // namespace dwv::e2e
