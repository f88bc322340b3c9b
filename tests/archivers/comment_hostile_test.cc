// Comment changes in a hostile file area, run through the real dwvcmd as
// dirweave runs it: a comment "file" that is a FIFO or a device, links that
// lead out of the listed folder, sparse archives, a disk without room for
// the copy, and hidden copies that killed runs left behind.

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sched.h>
#include <string>
#include <vector>

#include "archivers/comment_fixture.h"
#include "archivers/dwvcmd_process.h"
#include "support/process_probe.h"
#include "support/sorted_names.h"
#include "e2e/harness.h"

namespace dwv::cmd {
namespace {

using cmdtest::DriveFolder;
using testsupport::SortedNames;
using cmdtest::OwnArjComment;
using cmdtest::OwnZipComment;

// Far above what any of these commands takes: a command that waits runs
// into it and fails the case.
constexpr int kCommandTimeoutMs = 20000;

e2e::RunResult Dwvcmd(const std::string& command, const std::string& cwd, e2e::EnvList env) {
  e2e::RunOptions options;
  options.args = {"/C " + command};
  options.cwd = cwd;
  options.env = std::move(env);
  options.timeoutMs = kCommandTimeoutMs;
  return e2e::RunProgram(e2e::BinaryPath("dwvcmd"), options);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct stat LstatOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

std::uint64_t DiskBytes(const std::string& path) { return static_cast<std::uint64_t>(LstatOf(path).st_blocks) * 512; }

// ---------------------------------------------------------------------------
// Where the comment comes from.

TEST(CommentInput, OnlyARegularFileOrTheEmptyDeviceIsEverRead) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  struct Case {
    const char* label;
    std::string command;
    int status;
    std::string says;
    std::string logs;
  };
  const std::vector<Case> cases = {
      {"pkzip from a FIFO", "pkzip -z F:\\DEMO.ZIP<F:\\PIPE", 3, "PKZIP: the comment input is not a file; F:\\DEMO.ZIP",
       "pkzip: comment failed, comment input is not a file; "},
      {"arj from a FIFO", "arj f -zF:\\PIPE F:\\DEMO.ARJ", 3, "ARJ: comment file F:\\PIPE is not a file; F:\\DEMO.ARJ",
       "arj: comment failed, comment file is not a file; "},
      {"pkzip from a device", "pkzip -z F:\\DEMO.ZIP</DEV/ZERO", 3, "the comment input is not a file",
       "pkzip: comment failed, comment input is not a file; "},
      {"arj from a device", "arj f -z/DEV/ZERO F:\\DEMO.ARJ", 3, "comment file /DEV/ZERO is not a file",
       "arj: comment failed, comment file is not a file; "},
      {"pkzip from the empty device by its path", "pkzip -z F:\\DEMO.ZIP</DEV/NULL", 0,
       "PKZIP: comment removed from F:\\DEMO.ZIP", "pkzip: comment removed; "},
      {"arj from the empty device by its path", "arj f -z/DEV/NULL F:\\DEMO.ARJ", 0,
       "ARJ: comment removed from F:\\DEMO.ARJ", "arj: comment removed; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DriveFolder folder;
    const std::string zip = cmdtest::MakeZip(folder);
    const std::string arj = cmdtest::MakeArj(folder);
    e2e::WriteFile(folder / "old.txt", "old comment");
    const e2e::EnvList env = {{"DWV_DRIVE_F", folder.dir.path}};
    ASSERT_EQ(Dwvcmd("pkzip -z F:\\DEMO.ZIP<F:\\OLD.TXT", folder.dir.path, env).exitCode, 0);
    ASSERT_EQ(Dwvcmd("arj f -zF:\\OLD.TXT F:\\DEMO.ARJ", folder.dir.path, env).exitCode, 0);
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
    const std::string zipBefore = e2e::ReadFile(zip);
    const std::string arjBefore = e2e::ReadFile(arj);
    const e2e::TempDir logs;

    const e2e::RunResult run =
        Dwvcmd(c.command, folder.dir.path, {{"DWV_DRIVE_F", folder.dir.path}, {"DWV_RUN_LOG", logs.path + "/run.log"}});
    ASSERT_FALSE(run.timedOut) << "the command waited for its input";
    EXPECT_EQ(run.exitCode, c.status) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.says)) << run.out;
    EXPECT_EQ(e2e::ReadFile(logs.path + "/run.log"), c.logs);
    if (c.status != 0) {
      EXPECT_EQ(e2e::ReadFile(zip), zipBefore);
      EXPECT_EQ(e2e::ReadFile(arj), arjBefore);
    } else {
      // The one named lost its comment, the other kept it.
      EXPECT_EQ(OwnZipComment(zip) + OwnArjComment(arj), "old comment");
    }
  }
}

// ---------------------------------------------------------------------------
// Links in the file area.

TEST(CommentConfinement, OnlyArchivesWhoseRealPlaceIsInsideTheListedFolderAreChanged) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  struct Case {
    const char* label;
    std::string linkTarget;  // what AREA/LINK.ZIP (or .ARJ) points to; {ROOT} is the test folder
    bool arj;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"relative link to an archive outside", "../outside/real.zip", false, false},
      {"absolute link to an archive outside", "{ROOT}/outside/real.zip", false, false},
      {"link through a linked folder that leads outside", "sub/real.zip", false, false},
      {"ARJ link to an archive outside", "../outside/real.arj", true, false},
      {"link to an archive in a folder of the area", "store/real.zip", false, true},
      {"link to another archive of the area", "real.zip", false, true},
      {"ARJ link to an archive in a folder of the area", "store/real.arj", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir root;
    DriveFolder maker;  // the archives are made here, then moved into place
    const std::string zip = cmdtest::MakeZip(maker, "real.zip");
    const std::string arj = cmdtest::MakeArj(maker, "real.arj");
    const std::string area = root.path + "/area";
    for (const std::string& dir : {area, area + "/store", root.path + "/outside"})
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../outside", (area + "/sub").c_str()), 0);
    for (const std::string& where : {area, area + "/store", root.path + "/outside"}) {
      e2e::WriteFile(where + "/real.zip", e2e::ReadFile(zip));
      e2e::WriteFile(where + "/real.arj", e2e::ReadFile(arj));
    }
    std::string target = c.linkTarget;
    if (target.rfind("{ROOT}", 0) == 0) target = root.path + target.substr(6);
    if (c.arj) target.replace(target.size() - 3, 3, "arj");
    const std::string linkName = c.arj ? "LINK.ARJ" : "LINK.ZIP";
    ASSERT_EQ(::symlink(target.c_str(), (area + "/" + linkName).c_str()), 0);
    e2e::WriteFile(root.path + "/note.txt", "linked\r\n");
    const std::string pointed = area + "/" + target;  // relative targets
    const std::string real = target[0] == '/' ? target : pointed;
    const std::string before = e2e::ReadFile(real);
    const std::string command =
        c.arj ? "arj f -zF:\\NOTE.TXT F:\\AREA\\LINK.ARJ" : "pkzip -z F:\\AREA\\LINK.ZIP<F:\\NOTE.TXT";

    const e2e::RunResult run =
        Dwvcmd(command, root.path, {{"DWV_DRIVE_F", root.path}, {"DWV_RUN_LOG", root.path + "/run.log"}});
    ASSERT_FALSE(run.timedOut);
    const std::string log = e2e::ReadFile(root.path + "/run.log");
    if (c.changed) {
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_EQ(c.arj ? OwnArjComment(real) : OwnZipComment(real), "linked\r\n");
      EXPECT_EQ(log, c.arj ? "arj: comment set; " : "pkzip: comment set; ");
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.out;
      EXPECT_TRUE(Contains(run.out, "a link leads outside the listed folder, left unchanged")) << run.out;
      EXPECT_EQ(log,
                std::string(c.arj ? "arj" : "pkzip") + ": comment failed, a link leads outside the listed folder; ");
      EXPECT_EQ(e2e::ReadFile(real), before);
    }
    EXPECT_TRUE(S_ISLNK(LstatOf(area + "/" + linkName).st_mode));
    for (const std::string& where : {area, area + "/store", root.path + "/outside"}) {
      for (const std::string& name : SortedNames(where)) EXPECT_NE(name.rfind(".dwvtmp-", 0), 0u) << where;
    }
  }
}

TEST(CommentConfinement, AListedFolderReachedThroughALinkIsItsRealFolder) {
  e2e::TempDir root;
  DriveFolder folder;
  const std::string zip = cmdtest::MakeZip(folder);
  ASSERT_EQ(::symlink(folder.dir.path.c_str(), (root.path + "/area").c_str()), 0);
  e2e::WriteFile(root.path + "/note.txt", "through the folder link");
  const e2e::RunResult run =
      Dwvcmd("pkzip -z F:\\AREA\\DEMO.ZIP<F:\\NOTE.TXT", root.path, {{"DWV_DRIVE_F", root.path}});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(OwnZipComment(zip), "through the folder link");
  cmdtest::ExpectUnzipTestsOk(zip);
}

// ---------------------------------------------------------------------------
// Sparse archives and the room on the disk.

// A stored member of zeros, made by the real archiver, then given holes by
// fallocate --dig-holes: what a sparse upload looks like.
std::string MakeSparse(const DriveFolder& folder, bool arj) {
  const std::string data = folder / "zeros.dat";
  const int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(::ftruncate(fd, 64 << 20), 0);
  ::close(fd);
  const std::string name = arj ? "sparse.arj" : "sparse.zip";
  const e2e::RunResult made =
      arj ? cmdtest::RunTool(folder.dir.path, {"arj", "a", "-m0", name, "zeros.dat", "-y", "-i", "-+"})
          : cmdtest::RunTool(folder.dir.path, {"zip", "-q", "-0", "-X", name, "zeros.dat"});
  EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
  ::unlink(data.c_str());
  EXPECT_EQ(cmdtest::RunTool(folder.dir.path, {"fallocate", "--dig-holes", name}).exitCode, 0);
  return folder / name;
}

TEST(CommentSparse, ASparseArchiveKeepsItsHoles) {
  for (const bool arj : {false, true}) {
    SCOPED_TRACE(arj ? "ARJ" : "ZIP");
    DriveFolder folder;
    const std::string path = MakeSparse(folder, arj);
    const std::uint64_t size = static_cast<std::uint64_t>(LstatOf(path).st_size);
    if (DiskBytes(path) * 16 > size) GTEST_SKIP() << "this file system makes no holes";
    e2e::WriteFile(folder / "note.txt", "sparse\r\n");
    const std::string command = arj ? "arj f -zF:\\NOTE.TXT F:\\SPARSE.ARJ" : "pkzip -z F:\\SPARSE.ZIP<F:\\NOTE.TXT";

    const e2e::RunResult run = Dwvcmd(command, folder.dir.path, {{"DWV_DRIVE_F", folder.dir.path}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(arj ? OwnArjComment(path) : OwnZipComment(path), "sparse\r\n");
    EXPECT_EQ(static_cast<std::uint64_t>(LstatOf(path).st_size), size + 8);
    // The original used a few KiB for 64 MiB; the new one may use a little more.
    EXPECT_LT(DiskBytes(path), std::uint64_t{1} << 20);
    if (arj) {
      cmdtest::ExpectArjTestsOk(path);
    } else {
      cmdtest::ExpectUnzipTestsOk(path);
    }
  }
}

// A tmpfs of 8 MiB in a mount namespace of a child, holding a ZIP of 6 MiB:
// the copy cannot fit. Returns what the child found, or "skip".
std::string RunOnASmallDisk(const std::string& prepared, const std::string& outside) {
  const std::string mount = outside + "/disk";
  if (::mkdir(mount.c_str(), 0755) != 0) return "no mount point";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("dwvtest", mount.c_str(), "tmpfs", 0, "size=8m") != 0)
      ::_exit(77);
    const std::string bytes = e2e::ReadFile(prepared);
    e2e::WriteFile(mount + "/big.zip", bytes);
    {
      cmdtest::RunningProgram run(cmdtest::DwvcmdPath(),
                                  cmdtest::DwvcmdArgs("pkzip -z F:\\BIG.ZIP<" + outside + "/note.txt"), mount,
                                  {{"DWV_DRIVE_F", mount}, {"DWV_RUN_LOG", outside + "/run.log"}}, outside + "/out");
      if (!run.EndsWithin(kCommandTimeoutMs)) ::_exit(2);
    }
    std::string found = e2e::ReadFile(mount + "/big.zip") == bytes ? "unchanged" : "changed";
    for (const std::string& name : SortedNames(mount)) found += " " + name;
    e2e::WriteFile(outside + "/found", found);
    ::_exit(0);
  }
  int status = 0;
  const bool ended =
      cmdtest::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 2 * kCommandTimeoutMs);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return "the child did not end";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return "skip";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return e2e::ReadFile(outside + "/found");
}

TEST(CommentSparse, ACopyTheDiskCannotHoldIsRefusedAndTheReasonLogged) {
  DriveFolder folder;
  std::string noise(6u << 20, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  e2e::WriteFile(folder / "noise.bin", noise);
  ASSERT_EQ(cmdtest::RunTool(folder.dir.path, {"zip", "-q", "-0", "-X", "big.zip", "noise.bin"}).exitCode, 0);
  const e2e::TempDir outside;
  e2e::WriteFile(outside.path + "/note.txt", "no room");

  const std::string found = RunOnASmallDisk(folder / "big.zip", outside.path);
  if (found == "skip") GTEST_SKIP() << "no mount namespace or tmpfs for this process";
  EXPECT_EQ(found, "unchanged big.zip");
  EXPECT_TRUE(
      Contains(e2e::ReadFile(outside.path + "/out"), "not enough free disk space for the new copy, left unchanged"))
      << e2e::ReadFile(outside.path + "/out");
  EXPECT_EQ(e2e::ReadFile(outside.path + "/run.log"),
            "pkzip: comment failed, not enough free disk space for the new copy; ");
}

// ---------------------------------------------------------------------------
// Hidden copies that a killed change left behind.

// A change of a large ZIP killed with SIGKILL in the middle of its copy
// (nothing of it can clean up) leaves that copy; the next change of the
// archive finds it, and then the copies of other killed changes in the
// folder, and nothing else.
TEST(CommentLeftovers, CopiesLeftByKilledChangesGoAndEverythingElseStays) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  DriveFolder folder;
  const std::string big(64u << 20, 'z');
  e2e::WriteFile(folder / "big.dat", big);
  ASSERT_EQ(cmdtest::RunTool(folder.dir.path, {"zip", "-q", "-0", "-X", "big.zip", "big.dat"}).exitCode, 0);
  ::unlink((folder / "big.dat").c_str());
  const std::string zip = folder / "big.zip";
  e2e::WriteFile(folder / "note.txt", "after the crash");
  const e2e::TempDir outside;
  {
    cmdtest::CopyWatch watch(folder.dir.path);
    cmdtest::RunningProgram killed(cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("pkzip -z F:\\BIG.ZIP<F:\\NOTE.TXT"),
                                   folder.dir.path, {{"DWV_DRIVE_F", folder.dir.path}}, outside.path + "/out");
    ASSERT_TRUE(watch.StopAtTheCopy(killed.pid, kCommandTimeoutMs));
    ::kill(killed.pid, SIGKILL);
    ASSERT_TRUE(killed.EndsWithin(kCommandTimeoutMs));
  }
  ASSERT_EQ(folder.Names().size(), 3u);  // the copy the killed change left
  const std::string bytes = "left by another killed change";
  e2e::WriteFile(outside.path + "/victim", "not ours");
  e2e::WriteFile(folder / ".dwvtmp-Ab12Cd", bytes);
  ASSERT_EQ(::mkdir((folder / ".dwvtmp-Zz99Yy").c_str(), 0700), 0);  // a private folder of one
  e2e::WriteFile(folder / ".dwvtmp-Zz99Yy/WORK.ARJ", bytes);
  e2e::WriteFile(folder / ".dwvtmp-Live01", bytes);  // a change that still runs
  const int live = ::open((folder / ".dwvtmp-Live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
  e2e::WriteFile(folder / ".dwvtmp-toolong1", "not of our pattern");
  e2e::WriteFile(folder / ".dwvtmp-a-b-c-", "not of our pattern");
  ASSERT_EQ(::symlink((outside.path + "/victim").c_str(), (folder / ".dwvtmp-Link00").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder / ".dwvtmp-Fifo00").c_str(), 0600), 0);
  std::vector<std::string> kept = {".dwvtmp-Fifo00",   ".dwvtmp-Link00", ".dwvtmp-Live01", ".dwvtmp-a-b-c-",
                                   ".dwvtmp-toolong1", "big.zip",        "note.txt"};
  if (::geteuid() == 0) {
    e2e::WriteFile(folder / ".dwvtmp-Other1", "another user's");
    ASSERT_EQ(::chown((folder / ".dwvtmp-Other1").c_str(), 4242, 4242), 0);
    kept.push_back(".dwvtmp-Other1");
  }
  std::sort(kept.begin(), kept.end());

  const e2e::RunResult run = Dwvcmd("pkzip -z F:\\BIG.ZIP<F:\\NOTE.TXT", folder.dir.path,
                                    {{"DWV_DRIVE_F", folder.dir.path}, {"DWV_RUN_LOG", outside.path + "/run.log"}});
  ::close(live);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(OwnZipComment(zip), "after the crash");
  EXPECT_EQ(folder.Names(), kept);
  EXPECT_EQ(e2e::ReadFile(outside.path + "/victim"), "not ours");
  EXPECT_EQ(e2e::ReadFile(outside.path + "/run.log"),
            "3 hidden copies left by cut comment changes removed; pkzip: comment set; ");
}

// Two changes of one archive at once: the first is stopped in the middle of
// its copy while the second runs and looks for a copy that a killed change
// left; the first's copy is locked, so it is not one, and each change
// completes; the first, which finds another file under the archive's name
// when it comes to put its copy in place, leaves that file as it is and
// says so.
TEST(CommentLeftovers, TheCopyOfAChangeThatStillRunsIsLeftAlone) {
  DriveFolder folder;
  const std::string big(64u << 20, 'z');
  e2e::WriteFile(folder / "big.dat", big);
  ASSERT_EQ(cmdtest::RunTool(folder.dir.path, {"zip", "-q", "-0", "-X", "big.zip", "big.dat"}).exitCode, 0);
  ::unlink((folder / "big.dat").c_str());
  e2e::WriteFile(folder / "first.txt", "first");
  e2e::WriteFile(folder / "second.txt", "second");
  const e2e::TempDir logs;
  const e2e::EnvList env = {{"DWV_DRIVE_F", folder.dir.path}};

  cmdtest::CopyWatch watch(folder.dir.path);
  cmdtest::RunningProgram first(cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("pkzip -z F:\\BIG.ZIP<F:\\FIRST.TXT"),
                                folder.dir.path, env, logs.path + "/out");
  ASSERT_TRUE(watch.StopAtTheCopy(first.pid, kCommandTimeoutMs)) << first.Output();
  ASSERT_EQ(folder.Names().size(), 4u) << "the copy was already in place when the first change stopped";

  const e2e::RunResult second = Dwvcmd("pkzip -z F:\\BIG.ZIP<F:\\SECOND.TXT", folder.dir.path, env);
  EXPECT_EQ(second.exitCode, 0) << second.out;
  EXPECT_EQ(OwnZipComment(folder / "big.zip"), "second");
  EXPECT_EQ(folder.Names().size(), 4u);  // the first one's copy is still there
  ::kill(-first.pid, SIGCONT);
  ASSERT_TRUE(first.EndsWithin(kCommandTimeoutMs));
  EXPECT_EQ(first.ExitCode(), 1) << first.Output();
  EXPECT_TRUE(Contains(first.Output(), "F:\\BIG.ZIP: the new copy could not be put in place, left unchanged"))
      << first.Output();
  EXPECT_EQ(OwnZipComment(folder / "big.zip"), "second");
  cmdtest::ExpectUnzipTestsOk(folder / "big.zip");
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"big.zip", "first.txt", "second.txt"}));
}

// A change killed with SIGKILL (nothing of it can clean up) while arj works
// on the copy leaves its private folder with the full copy; the next
// change of the archive removes it, even one that then has nothing to do.
TEST(CommentLeftovers, ThePrivateFolderOfAKilledArjChangeGoesWithTheNextChange) {
  DriveFolder folder;
  const std::string arj = cmdtest::MakeArj(folder);
  e2e::WriteFile(folder / "note.txt", "after the kill");
  const e2e::TempDir bin;
  const std::string nap = testsupport::UniqueSleepSeconds();
  cmdtest::WriteScript(bin.path + "/arj", "exec sleep " + nap + "\n");
  {
    cmdtest::RunningProgram run(
        cmdtest::DwvcmdPath(), cmdtest::DwvcmdArgs("arj f -zF:\\NOTE.TXT F:\\DEMO.ARJ"), folder.dir.path,
        {{"DWV_DRIVE_F", folder.dir.path}, {"PATH", cmdtest::PathWith(bin.path)}}, bin.path + "/out");
    ASSERT_TRUE(cmdtest::WaitUntil([&] { return testsupport::ProcessWithCommandLine({"sleep", nap}) > 0; }, kCommandTimeoutMs));
    ::kill(-run.pid, SIGKILL);
    ASSERT_TRUE(run.EndsWithin(kCommandTimeoutMs));
  }
  std::vector<std::string> left = folder.Names();
  ASSERT_EQ(left.size(), 3u);
  ASSERT_EQ(left[0].rfind(".dwvtmp-", 0), 0u);
  EXPECT_EQ(e2e::ReadFile(folder / left[0] + "/WORK.ARJ"), e2e::ReadFile(arj));

  // The next change has nothing to do (no comment to remove) and still
  // removes what the killed one left.
  const e2e::RunResult next = Dwvcmd("arj f -zNUL F:\\DEMO.ARJ", folder.dir.path, {{"DWV_DRIVE_F", folder.dir.path}});
  EXPECT_EQ(next.exitCode, 0) << next.out;
  EXPECT_TRUE(Contains(next.out, "no comment to remove")) << next.out;
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"demo.arj", "note.txt"}));
  const e2e::RunResult set =
      Dwvcmd("arj f -zF:\\NOTE.TXT F:\\DEMO.ARJ", folder.dir.path, {{"DWV_DRIVE_F", folder.dir.path}});
  EXPECT_EQ(set.exitCode, 0) << set.out;
  EXPECT_EQ(OwnArjComment(arj), "after the kill");
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"demo.arj", "note.txt"}));
}

}  // namespace
}  // namespace dwv::cmd
