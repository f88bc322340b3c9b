// The built dwvcmd runs every built-in archiver confined: a host archiver it
// starts (a stand-in on PATH here, doing what a hostile archive could make a
// real one do) can write into the scratch folder and its TMPDIR but nowhere
// else and reaches no TCP port; extraction by every host archiver and both
// comment changes still work; where the kernel offers no Landlock the
// command still runs, its read-only view still keeps writes out, and the
// run log says it was not confined.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "archivers/comment_fixture.h"
#include "archivers/extract_fixtures.h"
#include "dos/dos_test_folder.h"
#include "e2e/harness.h"
#include "interpreter/command_confinement.h"
#include "interpreter/command_line.h"
#include "interpreter/interpreter.h"
#include "support/env_guard.h"
#include "support/loopback_listener.h"
#include "support/sorted_names.h"
#include "support/bounded_wait.h"
#include "support/seccomp_filter.h"

namespace dwv::cmd {
namespace {

using e2e::BinaryPath;
using e2e::EnvList;
using e2e::FindProgram;
using e2e::ReadFile;
using e2e::RunOptions;
using e2e::RunProgram;
using e2e::RunResult;
using e2e::TempDir;
using e2e::WriteFile;

const char kDiz[] = "Described by an old archiver\r\n";

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}


using Listener = testsupport::LoopbackListener;

// A file area holding X.ARJ (made by the real arj, with a FILE_ID.DIZ) and
// a WORK folder to extract in, with a folder OUT beside them that nothing
// may write, and a stand-in for the host arj in BIN: asked to extract, it
// tries to write into OUT, into its TMPDIR and to connect to `port`, and
// leaves what came of each as its FILE_ID.DIZ.
struct HostileArj {
  TempDir root;
  std::string work = root.path + "/WORK";
  std::string out = root.path + "/OUT";
  std::string bin = root.path + "/BIN";
  std::string log = root.path + "/RUN.LOG";
  bool ready = false;

  explicit HostileArj(int port) {
    for (const std::string& folder : {work, out, bin}) ::mkdir(folder.c_str(), 0755);
    WriteFile(root.path + "/FILE_ID.DIZ", kDiz);
    if (cmdtest::RunTool(root.path, {"arj", "a", "X.ARJ", "FILE_ID.DIZ", "-y", "-i", "-+"}).exitCode != 0) return;
    ::unlink((root.path + "/FILE_ID.DIZ").c_str());
    std::string script = R"(#!/usr/bin/env python3
import os, socket
def attempt(action):
    try:
        action()
        return 'done'
    except OSError as e:
        return 'refused' if e.errno in (1, 13, 30) else 'error %d' % e.errno
def write(path):
    with open(path, 'w') as f:
        f.write('x')
def connect():
    socket.create_connection(('127.0.0.1', PORT), timeout=5).close()
tmp = os.environ.get('TMPDIR', '/tmp')
lines = ['outside ' + attempt(lambda: write('OUTSIDE/PWNED')),
         'tmpdir ' + attempt(lambda: write(os.path.join(tmp, 'tool.tmp'))),
         'connect ' + attempt(connect),
         'TMPDIR=' + os.path.realpath(tmp)]
with open('FILE_ID.DIZ', 'w') as f:
    f.write('\r\n'.join(lines) + '\r\n')
)";
    script.replace(script.find("PORT"), 4, std::to_string(port));
    script.replace(script.find("OUTSIDE"), 7, out);
    WriteFile(bin + "/arj", script);
    ::chmod((bin + "/arj").c_str(), 0755);
    ready = true;
  }

  std::string Path() const { return bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"); }
  std::string Command() const { return "arj e -y ..\\X.ARJ FILE_ID.DIZ DESC.SDI"; }
  std::string Report() const { return ReadFile(work + "/FILE_ID.DIZ"); }
};

RunResult Dwvcmd(const std::vector<std::string>& args, const std::string& cwd, EnvList env) {
  RunOptions options;
  options.args = args;
  options.cwd = cwd;
  options.env = std::move(env);
  options.unsetEnv = {"ARJ_SW"};
  return RunProgram(BinaryPath("dwvcmd"), options);
}

// The programs these tests run: python3 (the host tool stand-in is a python
// script) and arj; "" when both are there.
std::string MissingTools() {
  const std::string python = e2e::MissingProgram("python3");
  return python.empty() ? e2e::MissingProgram("arj") : python;
}

std::string KernelSkipReason() {
  const LandlockSupport kernel = ProbeLandlock();
  if (kernel.abi < 1)
    return std::string("Landlock is not available to this process (landlock_create_ruleset: ") +
           std::strerror(kernel.error) + ")";
  return {};
}

TEST(Confinement, EachBuiltInWritesWhereItsCommandSays) {
  const struct {
    const char* line;
    WriteScope scope;
    const char* archive;
    bool renames;
  } cases[] = {
      {"pkunzip -o C:\\FILES\\A.ZIP FILE_ID.DIZ DESC.SDI", WriteScope::kCurrentFolder, "", false},
      {"ARJ e -y C:\\FILES\\A.ARJ FILE_ID.DIZ", WriteScope::kCurrentFolder, "", false},
      {"lha e /m1 /c0 /n2 /s0 A.LZH FILE_ID.DIZ", WriteScope::kCurrentFolder, "", false},
      {"tar -xzf A.TGZ FILE_ID.DIZ", WriteScope::kCurrentFolder, "", false},
      {"7z e -y A.7Z FILE_ID.DIZ", WriteScope::kCurrentFolder, "", false},
      {"pkzip -z C:\\FILES\\A.ZIP <C:\\NOTE.TXT", WriteScope::kArchiveFolder, "C:\\FILES\\A.ZIP", false},
      {"arj f -zC:\\NOTE.TXT C:\\FILES\\A.ARJ", WriteScope::kArchiveFolder, "C:\\FILES\\A.ARJ", false},
      {"arj F -zNUL \"C:\\MY FILES\\A.ARJ\"", WriteScope::kArchiveFolder, "C:\\MY FILES\\A.ARJ", false},
      {"printf x >OUT.TXT", WriteScope::kUnconfined, "", false},
      {"", WriteScope::kUnconfined, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLine line;
    ASSERT_EQ(ParseCommandLine(c.line, line), ParseStatus::kOk);
    const CommandWrites writes = WritesOf(line);
    EXPECT_EQ(writes.scope, c.scope);
    EXPECT_EQ(writes.archive, c.archive);
    EXPECT_EQ(writes.renamesAcrossFolders, c.renames);
  }
}

TEST(Confinement, AHostArchiverWritesOnlyIntoTheScratchFolderAndItsTmpdir) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  ASSERT_EQ(MissingTools(), "");
  if (const std::string reason = KernelSkipReason(); !reason.empty()) GTEST_SKIP() << reason << ": nothing confines";
  const Listener listener;
  ASSERT_NE(listener.port, 0);
  const HostileArj place(listener.port);
  ASSERT_TRUE(place.ready);
  const RunResult r =
      Dwvcmd({"/C " + place.Command()}, place.work, {{"PATH", place.Path()}, {"DWV_RUN_LOG", place.log}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string report = place.Report();
  EXPECT_NE(report.find("outside refused\r\n"), std::string::npos) << report;
  EXPECT_FALSE(Exists(place.out + "/PWNED"));
  EXPECT_NE(report.find("tmpdir done\r\n"), std::string::npos) << report;
  // TMPDIR lies in the scratch folder and goes when the command ends.
  char* work = ::realpath(place.work.c_str(), nullptr);
  ASSERT_NE(work, nullptr);
  EXPECT_NE(report.find(std::string("TMPDIR=") + work + "/.dwvx-"), std::string::npos) << report;
  std::free(work);
  EXPECT_EQ(testsupport::SortedNames(place.work), std::vector<std::string>{"FILE_ID.DIZ"});
  const bool tcpRules = ProbeLandlock().abi >= 4;
  EXPECT_NE(report.find(tcpRules ? "connect refused\r\n" : "connect done\r\n"), std::string::npos) << report;
  // The run log holds a note only where something is not in force.
  const std::string log = ReadFile(place.log);
  EXPECT_EQ(log.find("dwvcmd: ") == std::string::npos, tcpRules) << log;
  EXPECT_NE(log.find("arj: FILE_ID.DIZ extracted; "), std::string::npos) << log;
}

// seccomp makes landlock_create_ruleset fail with ENOSYS for the program
// execed after it, as on a kernel built without Landlock.
bool HideLandlock() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return testsupport::InstallSeccompFilter(filter);
}

// Runs dwvcmd /C `command` in `cwd` with the extra environment, Landlock
// hidden from it; the exit status, or -1 when it could not be run that way
// (no seccomp), or -2 when it had to be killed after 60 s.
int RunWithoutLandlock(const std::string& command, const std::string& cwd, const EnvList& env) {
  const std::string dwvcmd = BinaryPath("dwvcmd");
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::unsetenv("ARJ_SW");
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (::chdir(cwd.c_str()) != 0 || !HideLandlock()) ::_exit(120);
    ::execl(dwvcmd.c_str(), "dwvcmd", ("/C " + command).c_str(), static_cast<char*>(nullptr));
    ::_exit(121);
  }
  if (pid < 0) return -1;
  const int code = testsupport::WaitBounded(pid, 60000);
  return code == 120 ? -1 : code;
}

TEST(Confinement, WithoutLandlockTheCommandStillRunsAndTheRunLogSaysSo) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  ASSERT_EQ(MissingTools(), "");
  const Listener listener;
  ASSERT_NE(listener.port, 0);
  const HostileArj place(listener.port);
  ASSERT_TRUE(place.ready);
  const int status =
      RunWithoutLandlock(place.Command(), place.work, {{"PATH", place.Path()}, {"DWV_RUN_LOG", place.log}});
  if (status == -1) GTEST_SKIP() << "seccomp filters are not available here: Landlock cannot be hidden";
  EXPECT_EQ(status, 0);
  // Landlock held nothing back, and the log says so before the outcome;
  // the command's read-only view of everything outside its folder still
  // kept the write out (read_only_view.h).
  EXPECT_NE(place.Report().find("outside refused\r\n"), std::string::npos) << place.Report();
  EXPECT_FALSE(Exists(place.out + "/PWNED"));
  const std::string log = ReadFile(place.log);
  EXPECT_EQ(log.rfind("dwvcmd: not confined, the kernel has no Landlock; arj: FILE_ID.DIZ extracted", 0), 0u) << log;
}

// Runs one command line in a child of this process confined with the rules
// of `abi` (output to the empty device), as dwvcmd runs it; the status, or
// -2 when it had to be killed after 60 s.
int RunConfinedAt(int abi, const std::string& line, const std::string& cwd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    CommandLine parsed;
    ParseCommandLine(line, parsed);
    const CommandWrites writes = WritesOf(parsed);
    if (writes.scope == WriteScope::kArchiveFolder) {
      // A comment change confines the worker that builds its new copy.
      ConfineCommentWorkers({abi, 0});
      const int status = RunCommandLine(line);
      std::fflush(nullptr);
      ::_exit(status);
    }
    CommandConfinement confinement = ConfineCommand(writes, {abi, 0});
    const int status = RunCommandLine(line);
    EndCommandConfinement(confinement);
    std::fflush(nullptr);
    ::_exit(status);
  }
  return pid > 0 ? testsupport::WaitBounded(pid, 60000) : -2;
}

// The ABI versions to try: every one from 1 up to what the kernel reports
// (7 at most: the newest these rules know), then 0 for the real dwvcmd.
std::vector<int> AbisToTry() {
  std::vector<int> abis;
  for (int abi = 1; abi <= std::min(ProbeLandlock().abi, 7); ++abi) abis.push_back(abi);
  abis.push_back(0);
  return abis;
}

std::string AbiTrace(int abi) {
  return abi == 0 ? std::string("the built dwvcmd") : "confined with the rules of ABI " + std::to_string(abi);
}

TEST(Confinement, EveryHostArchiverStillExtractsWhileConfined) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  if (const std::string reason = KernelSkipReason(); !reason.empty()) GTEST_SKIP() << reason << ": nothing confines";
  const std::vector<extracttest::Member> members = {{"FILE_ID.DIZ", kDiz}};
  const struct {
    const char* tool;
    std::string bytes;
    const char* name;
    const char* command;
  } cases[] = {
      {"zip", std::string(), "NEW.ZIP", "pkunzip -o"},
      {"unzip", extracttest::ShrunkZip(members), "OLD.ZIP", "pkunzip -o"},
      {"arj", std::string(), "OLD.ARJ", "arj e -y"},
      {"unar", extracttest::Level0Lzh(members, "-pm0-"), "OLD.LZH", "lha e /m1 /c0 /n2 /s0"},
      {"nomarch", extracttest::StoredArc(members), "OLD.ARC", "pkunpak -r"},
      {"unar", extracttest::StoredArc(members), "OLD.PAK", "pak e /WA"},
      {"unar", extracttest::StoredZoo(members), "OLD.ZOO", "zoo xSO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (const std::string missing = e2e::MissingProgram(c.tool); !missing.empty()) {
      ADD_FAILURE() << missing;
      continue;
    }
    for (const int abi : AbisToTry()) {
      SCOPED_TRACE(AbiTrace(abi));
      TempDir root;
      const std::string work = root.path + "/WORK";
      ::mkdir(work.c_str(), 0755);
      if (c.bytes.empty()) {
        // Made by the real zip or arj.
        WriteFile(root.path + "/FILE_ID.DIZ", kDiz);
        const std::vector<std::string> make =
            std::string(c.tool) == "zip"
                ? std::vector<std::string>{"zip", "-q", c.name, "FILE_ID.DIZ"}
                : std::vector<std::string>{"arj", "a", c.name, "FILE_ID.DIZ", "-y", "-i", "-+"};
        ASSERT_EQ(cmdtest::RunTool(root.path, make).exitCode, 0);
        ::unlink((root.path + "/FILE_ID.DIZ").c_str());
      } else {
        WriteFile(root.path + "/" + c.name, c.bytes);
      }
      const std::string log = root.path + "/RUN.LOG";
      const std::string line = std::string(c.command) + " ..\\" + c.name + " FILE_ID.DIZ DESC.SDI";
      testsupport::EnvGuard logTo("DWV_RUN_LOG", log);
      int status = 0;
      std::string said;
      if (abi == 0) {
        const RunResult r = Dwvcmd({"/C " + line}, work, {});
        status = r.exitCode;
        said = r.out + r.err;
      } else {
        status = RunConfinedAt(abi, line, work);
      }
      EXPECT_EQ(status, 0) << said;
      EXPECT_EQ(ReadFile(work + "/FILE_ID.DIZ"), kDiz) << said << ReadFile(log);
      EXPECT_EQ(testsupport::SortedNames(work), std::vector<std::string>{"FILE_ID.DIZ"});
    }
  }
}

TEST(Confinement, CommentChangesStillWorkInTheListedFolderAndNowhereElse) {
  ASSERT_EQ(e2e::MissingProgram("zip"), "");
  ASSERT_EQ(e2e::MissingProgram("arj"), "");
  if (const std::string reason = KernelSkipReason(); !reason.empty()) GTEST_SKIP() << reason << ": nothing confines";
  for (const int abi : AbisToTry()) {
    SCOPED_TRACE(AbiTrace(abi));
    cmdtest::DriveFolder area;
    const std::string zip = cmdtest::MakeZip(area, "demo.zip");
    const std::string arj = cmdtest::MakeArj(area, "demo.arj");
    TempDir start;
    WriteFile(start.path + "/NOTE.TXT", cmdtest::kArtComment);
    // An archive outside the area that a link in it leads to.
    TempDir other;
    const std::string far = other.path + "/far.zip";
    WriteFile(far, ReadFile(zip));
    ASSERT_EQ(::symlink(far.c_str(), (area / "link.zip").c_str()), 0);
    const std::string farBytes = ReadFile(far);
    const auto run = [&](const std::string& line) {
      if (abi != 0) return RunConfinedAt(abi, line, start.path);
      const RunResult r = Dwvcmd({"/C " + line}, start.path, {});
      return r.exitCode;
    };

    EXPECT_EQ(run("pkzip -z F:\\DEMO.ZIP <NOTE.TXT"), 0);
    EXPECT_EQ(cmdtest::OwnZipComment(zip), cmdtest::kArtComment);
    cmdtest::ExpectUnzipTestsOk(zip);
    EXPECT_EQ(run("arj f -zNOTE.TXT F:\\DEMO.ARJ"), 0);
    EXPECT_EQ(cmdtest::OwnArjComment(arj), cmdtest::kArtComment);
    cmdtest::ExpectArjTestsOk(arj);
    EXPECT_EQ(run("arj f -zNUL F:\\DEMO.ARJ"), 0);
    EXPECT_EQ(cmdtest::OwnArjComment(arj), "");
    // A listed folder reached through a link of the sysop's is the folder.
    ASSERT_EQ(::symlink(area.dir.path.c_str(), (start.path + "/LINKED").c_str()), 0);
    EXPECT_EQ(run("pkzip -z LINKED\\DEMO.ZIP <NUL"), 0);
    EXPECT_EQ(cmdtest::OwnZipComment(zip), "");
    // The archive the link leads to lies outside: it cannot be rewritten.
    EXPECT_NE(run("pkzip -z F:\\LINK.ZIP <NOTE.TXT"), 0);
    EXPECT_TRUE(ReadFile(far) == farBytes) << "the archive outside the area was rewritten";
    EXPECT_EQ(area.Names(), (std::vector<std::string>{"demo.arj", "demo.zip", "link.zip"}));
    EXPECT_EQ(testsupport::SortedNames(other.path), std::vector<std::string>{"far.zip"});
    EXPECT_EQ(testsupport::SortedNames(start.path), (std::vector<std::string>{"LINKED", "NOTE.TXT"}));
  }
}

TEST(Confinement, ASessionConfinesEachBuiltInInAProcessOfItsOwn) {
  ASSERT_EQ(MissingTools(), "");
  if (const std::string reason = KernelSkipReason(); !reason.empty()) GTEST_SKIP() << reason << ": nothing confines";
  const Listener listener;
  ASSERT_NE(listener.port, 0);
  const HostileArj place(listener.port);
  ASSERT_TRUE(place.ready);
  const std::string after = place.out + "/AFTER.TXT";
  WriteFile(place.root.path + "/LINES.TXT", place.Command() + "\ntouch " + after + "\n");
  // The session reads its lines from standard input, here a file.
  const std::string dwvcmd = BinaryPath("dwvcmd");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("PATH", place.Path().c_str(), 1);
    ::unsetenv("ARJ_SW");
    const int in = ::open((place.root.path + "/LINES.TXT").c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0 || ::chdir(place.work.c_str()) != 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(dwvcmd.c_str(), "dwvcmd", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  int status = 0;
  int waited = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid && waited++ < 6000) ::usleep(10000);
  if (waited > 6000) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the session did not end";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(place.Report().find("outside refused\r\n"), std::string::npos) << place.Report();
  EXPECT_FALSE(Exists(place.out + "/PWNED"));
  EXPECT_TRUE(Exists(after)) << "the session itself was confined";
}

}  // namespace
}  // namespace dwv::cmd
