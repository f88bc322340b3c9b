// The scratch folder used through its handle, its removal with all it holds,
// what counts as a folder an interrupted run left, the lock of a file open
// for writing, and the path settings fixed at start.
#include "folders/scratch_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/path_settings.h"
#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::CwdGuard;
using dostest::EnvGuard;
using dostest::Exists;
using dostest::ReadBytes;
using dostest::TempDir;
using dostest::WriteBytes;
namespace fs = std::filesystem;

int OpenStart(const std::string& path) { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScratchFolder, IsEnteredAndRemovedWithAllItHoldsNeverFollowingALink) {
  TempDir start;
  TempDir elsewhere;
  WriteBytes(elsewhere / "KEEP.TXT", "keep");
  ::mkdir((elsewhere / "sub").c_str(), 0755);
  WriteBytes(elsewhere / "sub/INNER.TXT", "inner");
  CwdGuard cwd;
  ASSERT_EQ(::chdir(start.path.c_str()), 0);
  const int token = OpenStart(start.path);
  ASSERT_GE(token, 0);

  ScratchFolder folder;
  ScratchFault fault = ScratchFault::kOther;
  ASSERT_EQ(ScratchMake(token, "DWVTEMP", folder, fault), kDosOk);
  EXPECT_EQ(fault, ScratchFault::kNone);
  ASSERT_EQ(ScratchEnter(folder), kDosOk);
  EXPECT_EQ(fs::current_path(), fs::path(start / "DWVTEMP"));
  // What commands may leave: files, a folder that cannot be written, links
  // to a file and to a folder outside.
  WriteBytes("FILE_ID.DIZ", "x");
  WriteBytes("STRAY.TMP", "y");
  ::mkdir(".dwvx-abcdef", 0700);
  ::mkdir(".dwvx-abcdef/out", 0700);
  WriteBytes(".dwvx-abcdef/out/FILE_ID.DIZ", "z");
  ::chmod(".dwvx-abcdef/out", 0500);
  ASSERT_EQ(::symlink((elsewhere / "KEEP.TXT").c_str(), "LINK.TXT"), 0);
  ASSERT_EQ(::symlink((elsewhere / "sub").c_str(), "LINKDIR"), 0);
  ASSERT_EQ(DosReturnToDir(token), kDosOk);

  EXPECT_EQ(ScratchRemove(token, folder), kDosOk);
  EXPECT_EQ(folder.handle.Get(), -1);
  EXPECT_FALSE(Exists(start / "DWVTEMP"));
  EXPECT_EQ(ReadBytes(elsewhere / "KEEP.TXT"), "keep");
  EXPECT_EQ(ReadBytes(elsewhere / "sub/INNER.TXT"), "inner");
  ::close(token);
}

// A folder of that name already there, in either common case, is never
// taken for the one made.
TEST(ScratchFolder, OneThatIsThereAlreadyIsNotMade) {
  for (const char* present : {"DWVTEMP", "dwvtemp"}) {
    TempDir start;
    ::mkdir((start / present).c_str(), 0755);
    const int token = OpenStart(start.path);
    ScratchFolder folder;
    ScratchFault fault = ScratchFault::kNone;
    EXPECT_NE(ScratchMake(token, "DWVTEMP", folder, fault), kDosOk) << present;
    EXPECT_EQ(fault, ScratchFault::kPresent) << present;
    EXPECT_EQ(folder.handle.Get(), -1);
    EXPECT_EQ(Names(start.path), std::vector<std::string>{present});
    ::close(token);
  }
}

// The swap between making and opening: a symlink put in place of the folder
// made, or another folder with something in it, is never opened, and the
// folder it leads to keeps all it holds.
struct Swap {
  std::string start;
  std::string attacker;
  bool symlink = true;
};
// Each swap: a link to a folder holding description files, a link to an
// empty folder (only the refusal of links keeps that one out), another
// folder with a file in it.
struct SwapCase {
  bool symlink;
  bool attackerEmpty;
};
const SwapCase kSwapCases[] = {{true, false}, {true, true}, {false, false}};
Swap gSwap;

void SwapIn() {
  const std::string scratch = gSwap.start + "/DWVTEMP";
  if (::rmdir(scratch.c_str()) != 0) return;
  if (gSwap.symlink) {
    if (::symlink(gSwap.attacker.c_str(), scratch.c_str()) != 0) return;
  } else {
    ::mkdir(scratch.c_str(), 0777);
    WriteBytes(scratch + "/FILE_ID.DIZ", "planted");
  }
}

TEST(ScratchFolder, AFolderSwappedBeforeItIsOpenedIsNeverEntered) {
  for (const SwapCase& c : kSwapCases) {
    const bool symlink = c.symlink;
    TempDir start;
    TempDir attacker;
    if (!c.attackerEmpty) {
      WriteBytes(attacker / "FILE_ID.DIZ", "theirs");
      WriteBytes(attacker / "DESC.SDI", "theirs too");
    }
    gSwap = Swap{start.path, attacker.path, symlink};
    const int token = OpenStart(start.path);
    SetScratchMadeHook(SwapIn);
    ScratchFolder folder;
    ScratchFault fault = ScratchFault::kNone;
    const std::uint16_t made = ScratchMake(token, "DWVTEMP", folder, fault);
    SetScratchMadeHook(nullptr);
    EXPECT_NE(made, kDosOk) << symlink;
    EXPECT_EQ(fault, ScratchFault::kReplaced) << symlink;
    EXPECT_EQ(folder.handle.Get(), -1);
    if (c.attackerEmpty) {
      EXPECT_TRUE(Names(attacker.path).empty());
    } else {
      EXPECT_EQ(Names(attacker.path), (std::vector<std::string>{"DESC.SDI", "FILE_ID.DIZ"}));
      EXPECT_EQ(ReadBytes(attacker / "FILE_ID.DIZ"), "theirs");
    }
    if (!symlink) {
      EXPECT_EQ(ReadBytes(start / "DWVTEMP/FILE_ID.DIZ"), "planted");
    }
    ::close(token);
  }
}

// After opening, the handle is what counts: a folder moved away and another
// put under its name is not removed in its stead, and work through the
// handle lands in the folder made.
TEST(ScratchFolder, ANameSwappedAfterOpeningLeadsNowhereElse) {
  TempDir start;
  CwdGuard cwd;
  const int token = OpenStart(start.path);
  ScratchFolder folder;
  ScratchFault fault = ScratchFault::kNone;
  ASSERT_EQ(ScratchMake(token, "DWVTEMP", folder, fault), kDosOk);
  ASSERT_EQ(::rename((start / "DWVTEMP").c_str(), (start / "MOVED").c_str()), 0);
  ::mkdir((start / "DWVTEMP").c_str(), 0755);
  ASSERT_EQ(ScratchEnter(folder), kDosOk);
  WriteBytes("FILE_ID.DIZ", "ours");
  EXPECT_TRUE(Exists(start / "MOVED/FILE_ID.DIZ"));
  EXPECT_NE(ScratchRemove(token, folder), kDosOk);
  EXPECT_TRUE(Exists(start / "DWVTEMP"));
  EXPECT_FALSE(Exists(start / "MOVED/FILE_ID.DIZ"));
  ::close(token);
}

struct LeftCase {
  const char* what;
  void (*make)(const std::string& scratch, const std::string& outside);
  LeftScratch expected;
};

const LeftCase kLeftCases[] = {
    {"nothing", [](const std::string&, const std::string&) {}, LeftScratch::kNone},
    {"an empty folder", [](const std::string& s, const std::string&) { ::mkdir(s.c_str(), 0755); },
     LeftScratch::kLeftByRun},
    {"both description files in any case",
     [](const std::string& s, const std::string&) {
       ::mkdir(s.c_str(), 0755);
       WriteBytes(s + "/file_id.diz", "a");
       WriteBytes(s + "/Desc.Sdi", "b");
     },
     LeftScratch::kLeftByRun},
    {"a tool folder with what a killed tool left",
     [](const std::string& s, const std::string& outside) {
       ::mkdir(s.c_str(), 0755);
       WriteBytes(s + "/FILE_ID.DIZ", "a");
       ::mkdir((s + "/.dwvx-Q1w2E3").c_str(), 0700);
       ::mkdir((s + "/.dwvx-Q1w2E3/in").c_str(), 0700);
       ::mkdir((s + "/.dwvx-Q1w2E3/out").c_str(), 0700);
       ::symlink((outside + "/VICTIM.ZIP").c_str(), (s + "/.dwvx-Q1w2E3/in/a.zip").c_str());
       ::symlink(outside.c_str(), (s + "/.dwvx-Q1w2E3/out/up").c_str());
       WriteBytes(s + "/.dwvx-Q1w2E3/out/half.tmp", "c");
     },
     LeftScratch::kLeftByRun},
    {"a member file cut before it took its name",
     [](const std::string& s, const std::string&) {
       ::mkdir(s.c_str(), 0755);
       WriteBytes(s + "/.dwvm-0a1b2c3d", "half a descr");
     },
     LeftScratch::kLeftByRun},
    {"a hidden file not named as a member file",
     [](const std::string& s, const std::string&) {
       ::mkdir(s.c_str(), 0755);
       WriteBytes(s + "/.dwvm-notes.txt", "mine");
     },
     LeftScratch::kForeign},
    {"a lower-case folder", [](const std::string& s, const std::string&) {
       const std::string lower = s.substr(0, s.size() - 7) + "dwvtemp";
       ::mkdir(lower.c_str(), 0755);
       WriteBytes(lower + "/DESC.SDI", "a");
     },
     LeftScratch::kLeftByRun},
    {"another file",
     [](const std::string& s, const std::string&) {
       ::mkdir(s.c_str(), 0755);
       WriteBytes(s + "/FILE_ID.DIZ", "a");
       WriteBytes(s + "/NOTES.TXT", "mine");
     },
     LeftScratch::kForeign},
    {"a description file that is a link",
     [](const std::string& s, const std::string& outside) {
       ::mkdir(s.c_str(), 0755);
       ::symlink((outside + "/VICTIM.ZIP").c_str(), (s + "/FILE_ID.DIZ").c_str());
     },
     LeftScratch::kForeign},
    {"a description file that is a folder",
     [](const std::string& s, const std::string&) {
       ::mkdir(s.c_str(), 0755);
       ::mkdir((s + "/DESC.SDI").c_str(), 0755);
     },
     LeftScratch::kForeign},
    {"a folder not named as the tool names its own",
     [](const std::string& s, const std::string&) {
       ::mkdir(s.c_str(), 0755);
       ::mkdir((s + "/.dwvx-toolong").c_str(), 0755);
     },
     LeftScratch::kForeign},
    {"a link to a folder",
     [](const std::string& s, const std::string& outside) { ::symlink(outside.c_str(), s.c_str()); },
     LeftScratch::kForeign},
    {"a file", [](const std::string& s, const std::string&) { WriteBytes(s, "file"); }, LeftScratch::kForeign},
};

TEST(ScratchFolder, OnlyWhatAnInterruptedRunLeavesIsRemovedAtStart) {
  for (const LeftCase& c : kLeftCases) {
    TempDir start;
    TempDir outside;
    WriteBytes(outside / "VICTIM.ZIP", "victim");
    c.make(start / "DWVTEMP", outside.path);
    const std::vector<std::string> before = Names(start.path);
    const int token = OpenStart(start.path);
    std::string detail;
    EXPECT_EQ(ScratchInspect(token, "DWVTEMP", detail), c.expected) << c.what;
    if (c.expected == LeftScratch::kForeign) {
      EXPECT_FALSE(detail.empty()) << c.what;
    }
    const std::uint16_t removed = ScratchRemoveLeft(token, "DWVTEMP");
    if (c.expected == LeftScratch::kLeftByRun) {
      EXPECT_EQ(removed, kDosOk) << c.what;
      EXPECT_TRUE(Names(start.path).empty()) << c.what;
    } else {
      EXPECT_NE(removed, kDosOk) << c.what;
      EXPECT_EQ(Names(start.path), before) << c.what;
    }
    EXPECT_EQ(Names(outside.path), std::vector<std::string>{"VICTIM.ZIP"}) << c.what;
    EXPECT_EQ(ReadBytes(outside / "VICTIM.ZIP"), "victim") << c.what;
    ::close(token);
  }
}

TEST(ScratchFolder, AForeignFolderNamesWhatIsInIt) {
  TempDir start;
  ::mkdir((start / "DWVTEMP").c_str(), 0755);
  WriteBytes(start / "DWVTEMP/NOTES.TXT", "mine");
  const int token = OpenStart(start.path);
  std::string detail;
  EXPECT_EQ(ScratchInspect(token, "DWVTEMP", detail), LeftScratch::kForeign);
  EXPECT_EQ(detail, "it holds NOTES.TXT");
  ::close(token);
}

// What a foreign DWVTEMP is, in the words the run's line gives it: anything
// that is not a folder (a file, a link, a FIFO) is no folder, whatever
// keeps it from being opened; a folder of another user or one that cannot
// be opened says so. The cases that need another user, or a user that
// permissions stop, run only where the test can be that user.
TEST(ScratchFolder, AForeignDwvtempIsToldWhatItIs) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    bool (*make)(const std::string& scratch, const std::string& outside);
    const char* detail;
    bool runs;
  } cases[] = {
      {"a regular file", [](const std::string& s, const std::string&) { WriteBytes(s, "file"); return Exists(s); },
       "it is no folder", true},
      {"a link to a folder",
       [](const std::string& s, const std::string& outside) { return ::symlink(outside.c_str(), s.c_str()) == 0; },
       "it is no folder", true},
      {"a dangling link",
       [](const std::string& s, const std::string& outside) {
         return ::symlink((outside + "/NOWHERE").c_str(), s.c_str()) == 0;
       },
       "it is no folder", true},
      {"a FIFO", [](const std::string& s, const std::string&) { return ::mkfifo(s.c_str(), 0600) == 0; },
       "it is no folder", true},
      {"a folder of another user",
       [](const std::string& s, const std::string&) {
         return ::mkdir(s.c_str(), 0755) == 0 && ::chown(s.c_str(), 65534, 65534) == 0;
       },
       "it belongs to another user", root},
      {"a folder that cannot be opened",
       [](const std::string& s, const std::string&) { return ::mkdir(s.c_str(), 0) == 0; }, "it cannot be opened",
       !root},
  };
  for (const auto& c : cases) {
    if (!c.runs) continue;
    TempDir start;
    TempDir outside;
    ASSERT_TRUE(c.make(start / "DWVTEMP", outside.path)) << c.what;
    const int token = OpenStart(start.path);
    std::string detail;
    EXPECT_EQ(ScratchInspect(token, "DWVTEMP", detail), LeftScratch::kForeign) << c.what;
    EXPECT_EQ(detail, c.detail) << c.what;
    EXPECT_NE(ScratchRemoveLeft(token, "DWVTEMP"), kDosOk) << c.what;
    ::close(token);
    ::chmod((start / "DWVTEMP").c_str(), 0700);
  }
}

// A regular file that another writer holds cannot be opened or created for
// writing and is left as it was; the null device is shared.
TEST(WriteLock, AFileAnotherWriterHoldsIsRefusedAndKept) {
  TempDir folder;
  CwdGuard cwd;
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  WriteBytes(folder / "FILES.LST", "entry\r\n");
  int status = 0;
  DosHandle writer = -1;
  ASSERT_EQ(DosOpen("FILES.LST", DosOpenMode::kReadWrite, writer), kDosOk);
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    int code = 0;
    DosHandle h = -1;
    if (DosOpen("FILES.LST", DosOpenMode::kReadWrite, h) != kDosAccessDenied) code |= 1;
    if (DosCreate("FILES.LST", h) != kDosAccessDenied) code |= 2;
    if (DosOpen("FILES.LST", DosOpenMode::kRead, h) != kDosOk) code |= 4;
    DosHandle n1 = -1;
    DosHandle n2 = -1;
    if (DosOpen("/dev/null", DosOpenMode::kWrite, n1) != kDosOk || DosCreate("/dev/null", n2) != kDosOk) code |= 8;
    ::_exit(code);
  }
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: created, 4: reading refused, 8: null device refused";
  EXPECT_EQ(ReadBytes(folder / "FILES.LST"), "entry\r\n");
  DosClose(writer);
}

TEST(PathSettings, RelativeHostPathsBecomeAbsoluteFromTheStartingFolder) {
  TempDir start;
  ::mkdir((start / "tools").c_str(), 0755);
  WriteBytes(start / "tools/shell", "#!/bin/sh\n");
  ::chmod((start / "tools/shell").c_str(), 0755);
  CwdGuard cwd;
  ASSERT_EQ(::chdir(start.path.c_str()), 0);
  EnvGuard log("DWV_RUN_LOG", "logs/run.log");
  EnvGuard dump("DWV_SCREEN_DUMP", "/abs/screen.txt");
  EnvGuard driveC("DWV_DRIVE_C", "../area");
  EnvGuard driveQ("DWV_DRIVE_Q", "");
  EnvGuard comspec("COMSPEC", "TOOLS\\SHELL");
  DosSettlePathSettings();
  EXPECT_EQ(std::string(std::getenv("DWV_RUN_LOG")), start.path + "/logs/run.log");
  EXPECT_EQ(std::string(std::getenv("DWV_SCREEN_DUMP")), "/abs/screen.txt");
  EXPECT_EQ(std::string(std::getenv("DWV_DRIVE_C")), start.path + "/../area");
  EXPECT_EQ(std::string(std::getenv("DWV_DRIVE_Q")), "");
  const std::string settled = std::getenv("COMSPEC");
  // Absolute, or on a drive of its own when the path is too long for DOS.
  std::string host;
  ASSERT_EQ(DosResolvePath(settled, host), kDosOk) << settled;
  EXPECT_EQ(host.front(), '/') << settled;
  EXPECT_TRUE(fs::equivalent(host, start / "tools/shell")) << settled;
  // From anywhere now, the same program.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(DosCheckComspec(), ComspecState::kProgram);
}

TEST(PathSettings, WhatCOMSPECNamesIsTold) {
  TempDir start;
  ::mkdir((start / "dir").c_str(), 0755);
  WriteBytes(start / "plain.txt", "not a program");
  ::chmod((start / "plain.txt").c_str(), 0644);
  CwdGuard cwd;
  ASSERT_EQ(::chdir(start.path.c_str()), 0);
  const struct {
    std::optional<std::string> value;
    ComspecState expected;
  } cases[] = {
      {std::nullopt, ComspecState::kUnset},       {std::string(), ComspecState::kUnset},
      {"NOPE.EXE", ComspecState::kMissing},       {"C:\\DWVCMD", ComspecState::kMissing},
      {"DIR", ComspecState::kNotProgram},         {"PLAIN.TXT", ComspecState::kNotProgram},
      {"/bin/sh", ComspecState::kProgram},
  };
  for (const auto& c : cases) {
    EnvGuard comspec("COMSPEC", c.value);
    EnvGuard drive("DWV_DRIVE_C", std::nullopt);
    EXPECT_EQ(DosCheckComspec(), c.expected) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace dwv
