// Whole-program runs around the scratch folder: a DWVTEMP swapped for a link
// while the run makes it, what commands leave in it, a DWVTEMP left by an
// interrupted run or by someone else, settings that name paths from the
// starting folder, the line that says why descriptions are off or fail, and
// runs that share a starting folder or a directory file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/screen_rows.h"
#include "folders/folder_lock.h"
#include "support/lock_holder.h"
#include "support/poll_until.h"
#include "support/process_probe.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kPlaceholder = "Description is unknown at this time.";
const char* const kSampleFiles[] = {"BOTHDESC.ZIP", "GAMES.LZH", "NODESC.ZIP", "README.TXT",
                                    "SDIONLY.ZIP",  "TOOLKIT.ZIP", "UTILS.ARJ"};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The description column of every entry line of a directory file, by name.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& listing) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& line : TextLines(listing)) {
    if (line.size() < 34 || line[0] == ' ') continue;
    std::string name = line.substr(0, 12);
    name.erase(name.find_last_not_of(' ') + 1);
    entries.emplace_back(name, line.substr(33));
  }
  return entries;
}

// How many entries carry a description of their own.
int Described(const std::string& listing) {
  int n = 0;
  for (const auto& [name, description] : Entries(listing)) n += description != kPlaceholder ? 1 : 0;
  return n;
}

void CopySampleArea(const std::string& area) {
  fs::create_directories(area);
  for (const char* name : kSampleFiles)
    fs::copy_file(SourcePath(std::string("examples/files/") + name), area + "/" + name);
}

// Three files of the sample area (two with a description), so that every
// progress line of a run stays on the screen.
void CopySmallArea(const std::string& area) {
  fs::create_directories(area);
  for (const char* name : {"BOTHDESC.ZIP", "NODESC.ZIP", "TOOLKIT.ZIP"})
    fs::copy_file(SourcePath(std::string("examples/files/") + name), area + "/" + name);
}

// An area of `count` ZIP archives, each with a FILE_ID.DIZ.
void ManyArchives(const std::string& area, int count) {
  fs::create_directories(area);
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/A%03d.ZIP", i);
    fs::copy_file(SourcePath("examples/files/TOOLKIT.ZIP"), area + name);
  }
}

struct Folders {
  TempDir tmp;
  std::string area = tmp.path + "/area";
  std::string work = tmp.path + "/work";
  std::string dump = tmp.path + "/screen.txt";
  Folders() { fs::create_directories(work); }
  RunResult Run(std::vector<std::string> args, EnvList env = {}, std::vector<std::string> unset = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work;
    options.env = std::move(env);
    options.env.emplace_back("DWV_SCREEN_DUMP", dump);
    options.unsetEnv = std::move(unset);
    return RunProgram(BinaryPath("dirweave"), options);
  }
  std::vector<std::string> Screen() const { return TextLines(ReadFile(dump)); }
};

// The progress rows (17-25) from the first that is not empty.
std::vector<std::string> ProgressRows(const std::vector<std::string>& screen) {
  std::vector<std::string> rows;
  for (std::size_t r = 16; r < screen.size() && r < 25; ++r) rows.push_back(screen[r]);
  return rows;
}

// The symlink swap: a swapper watching the starting folder puts a link to
// the attacker's folder in place of DWVTEMP as soon as it is made, in a
// world-writable starting folder. Whichever side of the opening it lands
// on, nothing is extracted into, or deleted from, the attacker's folder.
TEST(ScratchE2e, ADwvtempSwappedForALinkLeadsTheRunNowhereElse) {
  Folders t;
  ManyArchives(t.area, 12);
  const std::string evil = t.tmp.path + "/evil";
  fs::create_directories(evil);
  WriteFile(evil + "/FILE_ID.DIZ", "the attacker's own\r\n");
  WriteFile(evil + "/DESC.SDI", "the attacker's too\r\n");
  ::chmod(t.work.c_str(), 0777);

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, t.work.c_str(), IN_CREATE | IN_ONLYDIR), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string scratch = t.work + "/DWVTEMP";
    alignas(inotify_event) char buffer[4096];
    while (!stop) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      while (::read(watch, buffer, sizeof buffer) > 0) {
      }
      if (::rmdir(scratch.c_str()) == 0 && ::symlink(evil.c_str(), scratch.c_str()) == 0) ++swaps;
    }
  });
  int runs = 0;
  for (; runs < 5 && swaps == 0; ++runs) {
    ::unlink((t.work + "/DWVTEMP").c_str());
    const RunResult run = t.Run({"/d" + t.area, "/fFILES.LST"}, {{"DWV_RUN_LOG", t.tmp.path + "/run.log"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Names(evil), (std::vector<std::string>{"DESC.SDI", "FILE_ID.DIZ"}));
    EXPECT_EQ(ReadFile(evil + "/FILE_ID.DIZ"), "the attacker's own\r\n");
    EXPECT_EQ(ReadFile(evil + "/DESC.SDI"), "the attacker's too\r\n");
  }
  stop = true;
  swapper.join();
  ::close(watch);
  ASSERT_GT(swaps.load(), 0) << "the swapper never swapped in " << runs << " runs";
  // Nothing was unpacked beside the folders either, and the run said why
  // descriptions went off.
  EXPECT_EQ(Names(t.tmp.path), (std::vector<std::string>{"area", "evil", "run.log", "screen.txt", "work"}));
  int said = 0;
  for (const std::string& line : TextLines(ReadFile(t.tmp.path + "/run.log")))
    said += line.rfind("Descriptions off: DWVTEMP", 0) == 0 ? 1 : 0;
  EXPECT_EQ(said, runs);
}

// What commands leave in the scratch folder goes with it: a COMSPEC that
// leaves a stray file, a folder and a link behind; a relative run log and a
// relative drive, meant from the starting folder. Every file keeps its
// description and no DWVTEMP is left.
TEST(ScratchE2e, WhatCommandsLeaveGoesAndRelativeSettingsMeanTheStartingFolder) {
  Folders t;
  CopySampleArea(t.area);
  const std::string wrapper = t.tmp.path + "/tools/wrapcmd";
  fs::create_directories(t.tmp.path + "/tools");
  WriteFile(wrapper, "#!/bin/sh\n\"" + BinaryPath("dwvcmd") +
                         "\" \"$@\"\nstatus=$?\necho stray > STRAY.TMP\nmkdir -p junk/deeper\n"
                         "ln -s \"" + t.area + "\" junk/up\nln -s ../../area junk/deeper/rel\nexit $status\n");
  ::chmod(wrapper.c_str(), 0755);
  const RunResult run = t.Run({"/dC:\\", "/fFILES.LST"}, {{"COMSPEC", "..\\TOOLS\\WRAPCMD"},
                                                          {"DWV_RUN_LOG", "run.log"},
                                                          {"DWV_DRIVE_C", "../area"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string listing = ReadFile(t.work + "/FILES.LST");
  EXPECT_EQ(Entries(listing).size(), 7u) << listing;
  EXPECT_EQ(Described(listing), 5) << listing;
  EXPECT_NE(listing.find("SYSOP TOOLKIT"), std::string::npos);
  // The run log is the one in the starting folder, a line per file and the
  // summary; nothing is left in the starting folder but it and the listing.
  const std::vector<std::string> log = TextLines(ReadFile(t.work + "/run.log"));
  ASSERT_EQ(log.size(), 8u) << ReadFile(t.work + "/run.log");
  EXPECT_EQ(log.back().rfind("Listed 7 files: 5 with a description", 0), 0u) << log.back();
  EXPECT_EQ(Names(t.work), (std::vector<std::string>{"FILES.LST", "run.log"}));
  EXPECT_EQ(Names(t.area).size(), 7u);
}

// A DWVTEMP that a killed run leaves (description files in any case, the
// interpreter's tool folder with what a killed host archiver left) is
// removed at start with one line before the first file, and descriptions
// stay on; any other DWVTEMP keeps them off, kept as it is, and the run
// says why before the first file.
TEST(ScratchE2e, ADwvtempLeftAtStartIsRemovedOnlyWhenAnInterruptedRunLeftIt) {
  {
    Folders t;
    CopySmallArea(t.area);
    const std::string left = t.work + "/DWVTEMP";
    fs::create_directories(left + "/.dwvx-a1B2c3/out");
    fs::create_directories(left + "/.dwvx-a1B2c3/in");
    WriteFile(left + "/file_id.diz", "old\r\n");
    WriteFile(left + "/DESC.SDI", "old\r\n");
    WriteFile(left + "/.dwvx-a1B2c3/out/HALF.TMP", "half");
    ASSERT_EQ(::symlink((t.area + "/TOOLKIT.ZIP").c_str(), (left + "/.dwvx-a1B2c3/in/a.zip").c_str()), 0);
    const RunResult run = t.Run({"/d" + t.area, "/fFILES.LST"}, {{"DWV_RUN_LOG", t.tmp.path + "/run.log"}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(Exists(left));
    EXPECT_EQ(Described(ReadFile(t.work + "/FILES.LST")), 2);
    const std::vector<std::string> progress = ProgressRows(t.Screen());
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[0], "Removed the DWVTEMP an interrupted run left here.");
    EXPECT_EQ(progress[1].rfind("Processing BOTHDESC.ZIP...", 0), 0u) << progress[1];
    EXPECT_EQ(TextLines(ReadFile(t.tmp.path + "/run.log")).front(), "Removed the DWVTEMP an interrupted run left here.");
    EXPECT_TRUE(Exists(t.area + "/TOOLKIT.ZIP"));
  }
  {
    Folders t;
    CopySmallArea(t.area);
    fs::create_directories(t.work + "/DWVTEMP");
    WriteFile(t.work + "/DWVTEMP/FILE_ID.DIZ", "mine\r\n");
    WriteFile(t.work + "/DWVTEMP/NOTES.TXT", "mine\r\n");
    const RunResult run = t.Run({"/d" + t.area, "/fFILES.LST"}, {{"DWV_RUN_LOG", t.tmp.path + "/run.log"}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Names(t.work + "/DWVTEMP"), (std::vector<std::string>{"FILE_ID.DIZ", "NOTES.TXT"}));
    EXPECT_EQ(Described(ReadFile(t.work + "/FILES.LST")), 0);
    const std::string why = "Descriptions off: DWVTEMP was not left by this program (it holds NOTES.TXT).";
    const std::vector<std::string> screen = t.Screen();
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_EQ(screen[15], SeparatorRow()) << "the layout of a run that imports";
    const std::vector<std::string> progress = ProgressRows(screen);
    EXPECT_EQ(progress[0], why);
    EXPECT_EQ(progress[1].rfind("Processing BOTHDESC.ZIP...Finished!", 0), 0u) << progress[1];
    EXPECT_EQ(std::count(screen.begin(), screen.end(), why), 1);
    const std::vector<std::string> log = TextLines(ReadFile(t.tmp.path + "/run.log"));
    EXPECT_EQ(log.front(), why);
    EXPECT_EQ(log.size(), 5u);
  }
}

// A DWVTEMP that is a regular file is kept as it is, and the line that turns
// descriptions off says that it is no folder.
TEST(ScratchE2e, ADwvtempThatIsAFileIsToldToBeNoFolder) {
  Folders t;
  CopySmallArea(t.area);
  WriteFile(t.work + "/DWVTEMP", "mine\r\n");
  const RunResult run = t.Run({"/d" + t.area, "/fFILES.LST"}, {{"DWV_RUN_LOG", t.tmp.path + "/run.log"}});
  EXPECT_EQ(run.exitCode, 0);
  const std::string why = "Descriptions off: DWVTEMP was not left by this program (it is no folder).";
  const std::vector<std::string> progress = ProgressRows(t.Screen());
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0], why);
  EXPECT_EQ(progress[1].rfind("Processing BOTHDESC.ZIP...Finished!", 0), 0u) << progress[1];
  EXPECT_EQ(TextLines(ReadFile(t.tmp.path + "/run.log")).front(), why);
  EXPECT_EQ(ReadFile(t.work + "/DWVTEMP"), "mine\r\n");
  EXPECT_EQ(Described(ReadFile(t.work + "/FILES.LST")), 0);
}

// A COMSPEC that names nothing, or a folder: the files are listed with the
// placeholder and the run says why once, before the first file. One that
// only fails when it is started (a file that is no program) is told after
// the first file that tried it.
TEST(ScratchE2e, ACOMSPECThatCannotRunIsToldOnce) {
  const struct {
    const char* comspec;
    const char* line;
    std::size_t row;
  } cases[] = {
      {"C:\\NOPE\\DWVCMD", "Descriptions fail: COMSPEC names nothing (C:\\NOPE\\DWVCMD).", 0},
      {"..\\AREA", "Descriptions fail: COMSPEC cannot be run (..\\AREA).", 0},
      {"..\\PLAIN", "Descriptions fail: the command interpreter cannot be started (DOS error 11).", 1},
  };
  for (const auto& c : cases) {
    Folders t;
    CopySmallArea(t.area);
    WriteFile(t.tmp.path + "/plain", "not a program\n");
    ::chmod((t.tmp.path + "/plain").c_str(), 0755);
    const RunResult run = t.Run({"/d" + t.area, "/fFILES.LST"},
                                {{"COMSPEC", c.comspec}, {"DWV_RUN_LOG", t.tmp.path + "/run.log"}}, {"DWV_DRIVE_C"});
    EXPECT_EQ(run.exitCode, 0) << c.comspec;
    EXPECT_EQ(Described(ReadFile(t.work + "/FILES.LST")), 0) << c.comspec;
    const std::vector<std::string> screen = t.Screen();
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_EQ(ProgressRows(screen)[c.row], c.line) << c.comspec;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), std::string(c.line)), 1) << c.comspec;
    const std::vector<std::string> log = TextLines(ReadFile(t.tmp.path + "/run.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(c.line)), 1) << c.comspec;
    EXPECT_FALSE(Exists(t.work + "/DWVTEMP"));
  }
}

// A COMSPEC set but empty names no program: it is taken as unset, so the
// bundled dwvcmd imports the descriptions and no line says COMSPEC fails.
TEST(ScratchE2e, AnEmptyCOMSPECIsUnset) {
  std::string listings[2];
  for (int empty = 0; empty < 2; ++empty) {
    Folders t;
    CopySmallArea(t.area);
    const RunResult run = empty != 0 ? t.Run({"/d" + t.area, "/fFILES.LST"}, {{"COMSPEC", ""}})
                                     : t.Run({"/d" + t.area, "/fFILES.LST"}, {}, {"COMSPEC"});
    EXPECT_EQ(run.exitCode, 0);
    listings[empty] = ReadFile(t.work + "/FILES.LST");
    const std::vector<std::string> screen = t.Screen();
    for (const std::string& row : screen) EXPECT_EQ(row.find("COMSPEC"), std::string::npos) << row;
  }
  EXPECT_GT(Described(listings[0]), 0);
  EXPECT_EQ(listings[1], listings[0]);
}

// What a run in a starting folder that cannot be written shows: the files
// listed with the placeholder, and the reason once, before the first file's
// "Processing" line, on the screen and in the run log; nothing left in the
// starting folder.
void ExpectToldOnceTheStartingFolderCannotBeWritten(const std::string& log, const std::string& work) {
  const std::string why = "Descriptions off: the starting folder cannot be written.";
  const std::vector<std::string> progress = ProgressRows(TextLines(ReadFile(log + "/screen.txt")));
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress[0], why);
  EXPECT_EQ(progress[1], "Processing BOTHDESC.ZIP...Finished!");
  EXPECT_EQ(progress[2], "Processing NODESC.ZIP...Finished!");
  EXPECT_EQ(std::count(progress.begin(), progress.end(), why), 1);
  const std::vector<std::string> lines = TextLines(ReadFile(log + "/run.log"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], why);
  EXPECT_EQ(lines[1], "BOTHDESC.ZIP  descriptions ignored");
  EXPECT_TRUE(Names(work).empty());
}

// A starting folder the user cannot write. Run as an unprivileged user,
// since root writes anywhere.
TEST(ScratchE2e, AStartingFolderThatCannotBeWrittenIsToldOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(MissingProgram("setpriv"), "");
  const std::string setpriv = FindProgram("setpriv");
  Folders t;
  CopySmallArea(t.area);
  for (const std::string& path : {t.tmp.path, t.area, t.work}) ::chmod(path.c_str(), 0755);
  const std::string log = t.tmp.path + "/logs";
  fs::create_directories(log);
  ::chmod(log.c_str(), 0777);
  RunOptions o;
  o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", BinaryPath("dirweave"), "/d" + t.area, "/f"};
  o.cwd = t.work;
  o.env = {{"DWV_SCREEN_DUMP", log + "/screen.txt"}, {"DWV_RUN_LOG", log + "/run.log"}};
  o.stdoutFile = "/dev/null";
  const RunResult run = RunProgram(setpriv, o);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectToldOnceTheStartingFolderCannotBeWritten(log, t.work);
}

// argv run in a mount namespace of its own (a user namespace too, unless
// the test runs as root) in which `folder` is mounted read-only onto
// itself, from inside that folder. The shell runs a fixed script; the
// folder and argv reach it as "$@", never as script.
std::vector<std::string> InReadOnlyFolder(const std::string& folder, const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped = {"unshare"};
  if (::geteuid() != 0) wrapped.push_back("--map-root-user");
  for (const char* word : {"--mount", "--propagation", "private", "sh", "-c",
                           "mount --bind \"$1\" \"$1\" || exit 90; mount -o remount,bind,ro \"$1\" \"$1\" || exit 91; "
                           "cd \"$1\" || exit 92; shift; exec \"$@\"",
                           "sh"})
    wrapped.push_back(word);
  wrapped.push_back(folder);
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// A starting folder on a read-only file system is a starting folder that
// cannot be written, not a scratch folder that failed for another reason.
TEST(ScratchE2e, AStartingFolderOnAReadOnlyFileSystemIsToldOnce) {
  ASSERT_EQ(MissingProgram("unshare"), "");
  Folders t;
  CopySmallArea(t.area);
  const std::string log = t.tmp.path + "/logs";
  fs::create_directories(log);
  RunOptions probe;
  const std::vector<std::string> probeArgv = InReadOnlyFolder(t.work, {"true"});
  probe.args.assign(probeArgv.begin() + 1, probeArgv.end());
  const RunResult probed = RunProgram(probeArgv.front(), probe);
  if (probed.exitCode != 0)
    GTEST_SKIP() << "no mount namespace with a read-only bind mount can be made here: " << probed.err;
  const std::vector<std::string> argv = InReadOnlyFolder(t.work, {BinaryPath("dirweave"), "/d" + t.area, "/f"});
  RunOptions o;
  o.args.assign(argv.begin() + 1, argv.end());
  o.env = {{"DWV_SCREEN_DUMP", log + "/screen.txt"}, {"DWV_RUN_LOG", log + "/run.log"}};
  o.stdoutFile = "/dev/null";
  const RunResult run = RunProgram(argv.front(), o);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectToldOnceTheStartingFolderCannotBeWritten(log, t.work);
}

// Two runs started together in one folder: the second waits for the first,
// and each directory file gets every description.
TEST(ScratchE2e, TwoRunsInOneFolderEachGetEveryDescription) {
  Folders t;
  ManyArchives(t.area, 60);
  RunResult first;
  RunResult second;
  std::thread one([&] {
    RunOptions o;
    o.args = {"/d" + t.area, "/fONE.LST"};
    o.cwd = t.work;
    first = RunProgram(BinaryPath("dirweave"), o);
  });
  std::thread two([&] {
    RunOptions o;
    o.args = {"/d" + t.area, "/fTWO.LST"};
    o.cwd = t.work;
    second = RunProgram(BinaryPath("dirweave"), o);
  });
  one.join();
  two.join();
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(second.exitCode, 0);
  for (const char* name : {"/ONE.LST", "/TWO.LST"}) {
    const std::string listing = ReadFile(t.work + name);
    EXPECT_EQ(Entries(listing).size(), 60u) << name;
    EXPECT_EQ(Described(listing), 60) << name;
  }
  EXPECT_EQ(Names(t.work), (std::vector<std::string>{"ONE.LST", "TWO.LST"}));
}

// A directory file that another run is writing is refused with the line of
// a file that cannot be opened, and is left as it was.
TEST(ScratchE2e, ADirectoryFileAnotherRunWritesIsNotOpened) {
  Folders t;
  CopySampleArea(t.area);
  WriteFile(t.work + "/FILES.LST", "OLD.ZIP entry\r\n");
  const int held = ::open((t.work + "/FILES.LST").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const char* ignore : {"", "/i"}) {
    std::vector<std::string> args = {"/d" + t.area, "/fFILES.LST"};
    if (*ignore != '\0') args.push_back(ignore);
    const RunResult run = t.Run(args);
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> screen = t.Screen();
    ASSERT_GE(screen.size(), 4u);
    EXPECT_EQ(screen[3], "Error opening file (FILES.LST).  Aborting...") << ignore;
    EXPECT_EQ(ReadFile(t.work + "/FILES.LST"), "OLD.ZIP entry\r\n");
    EXPECT_FALSE(Exists(t.work + "/DWVTEMP"));
  }
  ::close(held);
}

// The pid of the program a tmux pane runs: the child of the pane's start
// script that runs `exe`.
pid_t ProgramInPane(const TmuxSession& session, const std::string& exe) {
  RunOptions o;
  o.args = {"-L", session.socket, "display-message", "-p", "-t", session.pane, "#{pane_pid}"};
  const RunResult shown = RunProgram("tmux", o);
  const std::string panePid = shown.out.substr(0, shown.out.find('\n'));
  std::istringstream children(testsupport::ReadProcFile("/proc/" + panePid + "/task/" + panePid + "/children"));
  const fs::path wanted = fs::canonical(exe);
  for (long pid = 0; children >> pid;) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == wanted) return static_cast<pid_t>(pid);
  }
  return 0;
}

std::string OwnUserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

// The wait's line with who holds the folder.
std::string WaitingLine(pid_t holder) {
  return "Waiting for another run in this folder to finish (pid " + std::to_string(holder) + ", user " +
         OwnUserName() + ")...";
}

// Counts the openings of a folder's lock file from the moment it is made:
// each round of a run that waits for the folder's lock opens the file once
// to try it.
struct LockTries {
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  int seen = 0;
  explicit LockTries(const std::string& folder) {
    const int token = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string file = FolderLockPath(token);
    ::close(token);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, file.c_str(), IN_OPEN), 0) << file;
  }
  ~LockTries() {
    if (watch >= 0) ::close(watch);
  }
  LockTries(const LockTries&) = delete;
  LockTries& operator=(const LockTries&) = delete;
  // The openings seen so far.
  int Seen() {
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(watch, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len == 0 && (event->mask & IN_OPEN) != 0) ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }
};

// While another run holds the starting folder: one line on row 4 says so,
// with the holder's pid and user, and the run waits; Ctrl-C, SIGTERM and
// SIGHUP each end the wait with exit 255, and nothing is listed.
TEST(ScratchE2e, ARunWaitsForAnotherInItsFolderAndTheKeysEndTheWait) {
  for (const char* how : {"C-c", "TERM", "HUP"}) {
    Folders t;
    CopySampleArea(t.area);
    testsupport::LockHolder held;
    ASSERT_TRUE(held.HoldFolderLock(t.work));
    const std::string waiting = WaitingLine(held.Pid());
    TmuxSession session = StartInTmux({BinaryPath("dirweave"), "/d" + t.area, "/fFILES.LST"}, t.work, {});
    ASSERT_FALSE(session.socket.empty());
    ASSERT_TRUE(WaitForText(session, waiting, 20000)) << how;
    TmuxScreen screen = CaptureScreen(session);
    EXPECT_EQ(screen.rows[3], waiting) << how;
    // Still waiting after three more tries of the lock: nothing listed, no
    // directory file.
    LockTries tries(t.work);
    EXPECT_TRUE(testsupport::PollUntil([&] { return tries.Seen() >= 3; }, 10000)) << how << ": no more tries";
    EXPECT_FALSE(Exists(t.work + "/FILES.LST")) << how;
    EXPECT_EQ(CaptureScreen(session).rows[3], waiting) << how;
    if (std::string(how) == "C-c") {
      SendKeys(session, "C-c");
    } else {
      const pid_t pid = ProgramInPane(session, BinaryPath("dirweave"));
      ASSERT_GT(pid, 0) << how;
      ::kill(pid, std::string(how) == "TERM" ? SIGTERM : SIGHUP);
    }
    EXPECT_EQ(WaitForExit(session, 10000), 255) << how;
    screen = CaptureScreen(session);
    EXPECT_EQ(screen.rows[3], waiting + "^C") << how;
    EXPECT_FALSE(Exists(t.work + "/FILES.LST")) << how;
    EXPECT_FALSE(Exists(t.work + "/DWVTEMP")) << how;
    StopTmux(session);
  }
}

// Once the other run lets go, the waiting run clears its line and lists
// with descriptions.
TEST(ScratchE2e, AWaitingRunGoesOnWhenTheFolderIsFree) {
  Folders t;
  CopySampleArea(t.area);
  testsupport::LockHolder held;
  ASSERT_TRUE(held.HoldFolderLock(t.work));
  TmuxSession session = StartInTmux({BinaryPath("dirweave"), "/d" + t.area, "/fFILES.LST"}, t.work, {});
  ASSERT_TRUE(WaitForText(session, "Waiting for another run in this folder", 20000));
  EXPECT_EQ(held.Release(), 0);
  ASSERT_EQ(WaitForExit(session, 60000), 0);
  const TmuxScreen screen = CaptureScreen(session);
  EXPECT_EQ(screen.rows[3].find("Waiting"), std::string::npos) << screen.rows[3];
  EXPECT_EQ(Described(ReadFile(t.work + "/FILES.LST")), 5);
}

// The waiting line goes from row 4 once the wait ends, also when no
// archiver writes over it: in an area without archives none runs, and row
// 4 is as blank as in a run that never waited, on the terminal and in the
// screen dump.
TEST(ScratchE2e, TheWaitingLineGoesWhenTheWaitEnds) {
  Folders t;
  fs::create_directories(t.area);
  fs::copy_file(SourcePath("examples/files/README.TXT"), t.area + "/README.TXT");
  testsupport::LockHolder held;
  ASSERT_TRUE(held.HoldFolderLock(t.work));
  TmuxSession session =
      StartInTmux({BinaryPath("dirweave"), "/d" + t.area, "/fFILES.LST"}, t.work, {{"DWV_SCREEN_DUMP", t.dump}});
  ASSERT_FALSE(session.socket.empty());
  const bool waited = WaitForText(session, "Waiting for another run in this folder", 20000);
  EXPECT_EQ(held.Release(), 0);
  ASSERT_TRUE(waited);
  ASSERT_EQ(WaitForExit(session, 60000), 0);
  const TmuxScreen screen = CaptureScreen(session);
  StopTmux(session);
  ASSERT_GE(screen.rows.size(), 17u);
  EXPECT_EQ(screen.rows[3], "");
  EXPECT_EQ(screen.rows[16], "Processing README.TXT...Finished!");
  const std::vector<std::string> dump = t.Screen();
  ASSERT_EQ(dump.size(), 25u);
  EXPECT_EQ(dump[3], "");
  EXPECT_EQ(dump[16], "Processing README.TXT...Finished!");
  EXPECT_EQ(ReadFile(t.work + "/FILES.LST").rfind("README.TXT", 0), 0u);
}

// Another user who can only read the starting folder holds flock on it,
// shared (as `flock -s` does) or exclusive: the run neither waits nor says
// it does, and lists with every description.
TEST(ScratchE2e, AnotherUsersLockOnTheFolderHoldsNoRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the lock as another user";
  for (const bool shared : {true, false}) {
    Folders t;
    CopySampleArea(t.area);
    for (const std::string& path : {t.tmp.path, t.area, t.work}) ::chmod(path.c_str(), 0755);
    testsupport::LockHolder stranger;
    ASSERT_TRUE(stranger.HoldFlockAs(t.work, 65534, shared)) << shared;
    // The stranger's lock is real: the folder cannot be locked now.
    const int probe = ::open(t.work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
    RunOptions o;
    o.args = {"/d" + t.area, "/fFILES.LST"};
    o.cwd = t.work;
    o.env = {{"DWV_SCREEN_DUMP", t.dump}};
    o.timeoutMs = 30000;
    const RunResult run = RunProgram(BinaryPath("dirweave"), o);
    EXPECT_FALSE(run.timedOut) << shared;
    EXPECT_EQ(run.exitCode, 0) << shared;
    EXPECT_EQ(Described(ReadFile(t.work + "/FILES.LST")), 5) << shared;
    for (const std::string& row : t.Screen()) EXPECT_EQ(row.find("Waiting"), std::string::npos) << row;
  }
}

// A wait longer than DWV_LOCK_WAIT seconds ends the run: the line on the
// screen and in the run log names the holder, the exit code is 75, and
// nothing else is written (the directory file is as it was, no DWVTEMP).
TEST(ScratchE2e, AWaitThatOutlastsDwvLockWaitEndsTheRunWritingNothing) {
  for (const char* bound : {"1", "0"}) {
    Folders t;
    CopySampleArea(t.area);
    WriteFile(t.work + "/FILES.LST", "OLD.ZIP entry\r\n");
    testsupport::LockHolder held;
    ASSERT_TRUE(held.HoldFolderLock(t.work));
    const std::string log = t.tmp.path + "/run.log";
    const RunResult run = t.Run({"/d" + t.area, "/fFILES.LST"}, {{"DWV_LOCK_WAIT", bound}, {"DWV_RUN_LOG", log}});
    EXPECT_EQ(run.exitCode, 75) << bound;
    const std::string gaveUp = "Gave up after " + std::string(bound) + " s: another run (pid " +
                               std::to_string(held.Pid()) + ", user " + OwnUserName() + ") holds this folder.";
    const std::vector<std::string> screen = t.Screen();
    ASSERT_GE(screen.size(), 5u);
    EXPECT_EQ(screen[3], WaitingLine(held.Pid())) << bound;
    EXPECT_EQ(screen[4], gaveUp) << bound;
    EXPECT_EQ(TextLines(ReadFile(log)), std::vector<std::string>{gaveUp}) << bound;
    EXPECT_EQ(ReadFile(t.work + "/FILES.LST"), "OLD.ZIP entry\r\n") << bound;
    EXPECT_EQ(Names(t.work), std::vector<std::string>{"FILES.LST"}) << bound;
    EXPECT_EQ(held.Release(), 0);
  }
}

// Two runs of a plain user started together in one folder take turns (in
// that user's own lock folder): each directory file gets every description.
TEST(ScratchE2e, TwoRunsOfAPlainUserInOneFolderTakeTurns) {
  const std::string setpriv = FindProgram("setpriv");
  if (::geteuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  Folders t;
  ManyArchives(t.area, 60);
  for (const std::string& path : {t.tmp.path, t.area}) ::chmod(path.c_str(), 0755);
  ASSERT_EQ(::chown(t.work.c_str(), 65534, 65534), 0);
  RunResult runs[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      RunOptions o;
      o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", BinaryPath("dirweave"), "/d" + t.area,
                i == 0 ? "/fONE.LST" : "/fTWO.LST"};
      o.cwd = t.work;
      runs[i] = RunProgram(setpriv, o);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(runs[i].exitCode, 0) << runs[i].err;
    const std::string listing = ReadFile(t.work + (i == 0 ? "/ONE.LST" : "/TWO.LST"));
    EXPECT_EQ(Entries(listing).size(), 60u) << i;
    EXPECT_EQ(Described(listing), 60) << i;
  }
  EXPECT_EQ(Names(t.work), (std::vector<std::string>{"ONE.LST", "TWO.LST"}));
}

}  // namespace
}  // namespace dwv::e2e
