// Archive commands run ahead of their turn (DWV_JOBS): a run with four jobs
// writes the same directory file, run log (but for its timing) and screen as
// a run of one job at a time, also past the bound of what a command's output
// is kept to; a cut run (Ctrl-C, SIGTERM) leaves complete entries only, no
// folder and no process of its commands, and changes no comment of a file
// it did not reach; no more commands run at once than the jobs; Ctrl-Z
// stops every command with the program; each command's time limit counts
// from its own start.
//
// Stand-in command interpreters (COMSPEC) are shell scripts: a COMSPEC that
// is not the bundled dwvcmd is spawned, so the script runs as the test wrote
// it, in the folder its command was started in.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "support/poll_until.h"
#include "support/process_probe.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::PollUntil;

// Every wait is bounded well above a right run and well below a hung one.
constexpr int kWaitMs = 30000;
const std::string kPlaceholder = "Description is unknown at this time.";

int AffinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// With one processor the jobs are one whatever DWV_JOBS says: nothing runs
// ahead, so there is nothing to hold.
#define SKIP_WITHOUT_TWO_PROCESSORS()                                                                         \
  do {                                                                                                        \
    if (const int processors = AffinityProcessors(); processors < 2)                                          \
      GTEST_SKIP() << "commands run ahead only on 2 processors or more; this process may use " << processors; \
  } while (false)

// A file's bytes, "" while it is not there (no test failure).
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteScript(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// The run log with the time of its summary ("in 0.1 s") masked.
std::string MaskedTimes(const std::string& log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.rfind(" in ");
    const std::size_t unit = at == std::string::npos ? at : line.find(" s", at + 4);
    if (unit != std::string::npos && line.find_first_not_of("0123456789.", at + 4) == unit)
      line = line.substr(0, at) + " in X s" + line.substr(unit + 2);
    out += line + "\n";
  }
  return out;
}

// Names in `dir` that are DWVTEMP or start with "DWVTEMP.".
std::vector<std::string> ScratchLeft(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "DWVTEMP" || name.rfind("DWVTEMP.", 0) == 0) left.push_back(name);
  }
  return left;
}

bool IsPid(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The processes (other than this one) whose folder lies in `dir` or whose
// arguments name it, or whose arguments are exactly `args`.
std::vector<int> ProcessesOf(const std::string& dir, const std::vector<std::string>& args) {
  std::string exact;
  for (const std::string& arg : args) exact += arg + '\0';
  std::vector<int> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!IsPid(name) || std::stoi(name) == ::getpid()) continue;
    std::error_code linkError;
    const std::string cwd = fs::read_symlink(it->path() / "cwd", linkError).string();
    const std::string cmdline = testsupport::ReadProcFile(it->path() / "cmdline");
    if ((!linkError && cwd.rfind(dir + "/", 0) == 0) || cmdline.find(dir + "/") != std::string::npos ||
        (!exact.empty() && cmdline == exact))
      found.push_back(std::stoi(name));
  }
  return found;
}

// Every process descended from `pid`, which must be alive.
std::vector<int> Descendants(int pid) {
  std::map<int, std::vector<int>> children;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!IsPid(name)) continue;
    const std::string stat = testsupport::ReadProcFile(it->path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<int> all;
  std::vector<int> todo = {pid};
  while (!todo.empty()) {
    const int next = todo.back();
    todo.pop_back();
    for (const int child : children[next]) {
      all.push_back(child);
      todo.push_back(child);
    }
  }
  return all;
}

// The 12-column name of an entry, trimmed.
std::string EntryName(const std::string& entry) {
  std::string name = entry.substr(0, std::min<std::size_t>(12, entry.size()));
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

struct Outcome {
  RunResult result;
  std::string listing;
  std::string log;
  std::string screen;
};

// A headless run over `area` from the folder `dir` (made here) with `jobs`
// jobs: its directory file, run log and screen dump.
Outcome RunWithJobs(const std::string& dir, const std::string& area, int jobs, const EnvList& env = {}) {
  fs::create_directory(dir);
  RunOptions opts;
  opts.args = {"/d" + area, "/fFILES.LST"};
  opts.cwd = dir;
  opts.env = {{"DWV_JOBS", std::to_string(jobs)}, {"DWV_RUN_LOG", dir + "/run.log"},
              {"DWV_SCREEN_DUMP", dir + "/screen.txt"}};
  opts.env.insert(opts.env.end(), env.begin(), env.end());
  opts.timeoutMs = kWaitMs * 2;
  Outcome out;
  out.result = RunProgram(BinaryPath("dirweave"), opts);
  out.listing = Slurp(dir + "/FILES.LST");
  out.log = Slurp(dir + "/run.log");
  out.screen = Slurp(dir + "/screen.txt");
  return out;
}

// A run in tmux at 80x25 whose pid the inner shell writes to pid.txt and
// whose exit code the outer shell (which outlives Ctrl-C) writes to
// code.txt, both in `dir`.
TmuxSession StartRun(const std::string& dir, const std::vector<std::string>& args, const EnvList& env) {
  std::string script =
      "trap : INT; /bin/sh -c 'echo $$ > pid.txt; exec \"$0\" \"$@\"' '" + BinaryPath("dirweave") + "'";
  for (const std::string& arg : args) script += " '" + arg + "'";
  script += "; echo $? > code.txt";
  return StartInTmux({"/bin/sh", "-c", script}, dir, env);
}

int RunPid(const std::string& dir) {
  int pid = 0;
  PollUntil([&] { return (pid = std::atoi(Slurp(dir + "/pid.txt").c_str())) > 0; }, kWaitMs);
  return pid;
}

// An area of about sixty files: ZIPs with FILE_ID.DIZ (some of several
// lines, one past the width of an entry), with DESC.SDI only, with both,
// with neither, a broken one, a program that is no archive, a text file, and
// the sample files (an ARJ and an LZH among them); one more ARJ made by arj.
void MakeMixedArea(const std::string& area) {
  fs::create_directory(area);
  const std::string script =
      "import sys, zipfile\n"
      "area = sys.argv[1]\n"
      "def make(name, members):\n"
      "    with zipfile.ZipFile(area + '/' + name, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "        for member, body in members:\n"
      "            z.writestr(zipfile.ZipInfo(member, (1994, 3, 7, 12, 0, 0)), body)\n"
      "for i in range(18):\n"
      "    lines = ''.join('Tool %d line %d of the description\\r\\n' % (i, n) for n in range(1 + i % 4))\n"
      "    make('DIZ%02d.ZIP' % i, [('FILE_ID.DIZ', lines), ('TOOL.EXE', 'MZ' + 'x' * (100 * i))])\n"
      "for i in range(14):\n"
      "    make('SDI%02d.ZIP' % i, [('DESC.SDI', 'Only an SDI number %d\\r\\n' % i), ('README.TXT', 'r')])\n"
      "for i in range(4):\n"
      "    make('BOTH%02d.ZIP' % i, [('FILE_ID.DIZ', 'The DIZ %d\\r\\n' % i), ('DESC.SDI', 'The SDI %d\\r\\n' % i)])\n"
      "for i in range(12):\n"
      "    make('NONE%02d.ZIP' % i, [('README.TXT', 'nothing to say %d\\r\\n' % i)])\n"
      "make('WIDE.ZIP', [('FILE_ID.DIZ', 'W' * 120 + '\\r\\n' + 'second line\\r\\n')])\n"
      "open(area + '/BROKEN.ZIP', 'wb').write(b'PK\\x03\\x04' + b'\\x00' * 40)\n"
      "open(area + '/PLAIN.EXE', 'wb').write(b'MZ' + bytes(range(256)) * 4)\n"
      "open(area + '/NOTES.TXT', 'wb').write(b'just a text file\\r\\n')\n";
  ASSERT_EQ(MissingProgram("python3"), "");
  RunOptions make;
  make.args = {"-c", script, area};
  const RunResult made = RunProgram("python3", make);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (const char* name : {"BOTHDESC.ZIP", "GAMES.LZH", "NODESC.ZIP", "README.TXT", "SDIONLY.ZIP", "TOOLKIT.ZIP",
                           "UTILS.ARJ"})
    fs::copy_file(SourcePath(std::string("examples/files/") + name), area + "/" + name);
  if (!FindProgram("arj").empty()) {
    const std::string src = area + "/../arjsrc";
    fs::create_directory(src);
    WriteFile(src + "/FILE_ID.DIZ", "Made by arj\r\nfor the jobs test\r\n");
    RunOptions arj;
    arj.cwd = src;
    arj.args = {"a", "-y", area + "/MADE.ARJ", "FILE_ID.DIZ"};
    const RunResult packed = RunProgram("arj", arj);
    ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
  }
  for (const auto& entry : fs::directory_iterator(area)) SetFileDate(entry.path().string(), 1994, 3, 7);
}

TEST(Jobs, FourJobsWriteWhatOneJobWrites) {
  SKIP_WITHOUT_TWO_PROCESSORS();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeMixedArea(area);
  const Outcome one = RunWithJobs(tmp.path + "/one", area, 1);
  const Outcome four = RunWithJobs(tmp.path + "/four", area, 4);
  ASSERT_EQ(one.result.exitCode, 0) << one.result.err;
  ASSERT_EQ(four.result.exitCode, 0) << four.result.err;
  // The area is what it should be: sixty-odd files, descriptions of every
  // kind among them.
  EXPECT_GE(TextLines(one.listing).size(), 60u) << one.listing;
  EXPECT_NE(one.listing.find("Only an SDI number 13"), std::string::npos) << one.listing;
  EXPECT_NE(one.listing.find("Tool 15 line 3"), std::string::npos) << one.listing;
  EXPECT_NE(one.listing.find("SYSOP TOOLKIT"), std::string::npos) << one.listing;
  EXPECT_NE(one.log.find("BROKEN.ZIP  "), std::string::npos) << one.log;
  EXPECT_EQ(four.listing, one.listing);
  EXPECT_EQ(MaskedTimes(four.log), MaskedTimes(one.log));
  EXPECT_EQ(four.screen, one.screen);
  EXPECT_TRUE(ScratchLeft(tmp.path + "/four").empty());

  // On a terminal: the final pane of each.
  std::vector<std::string> panes[2];
  const int jobs[2] = {1, 4};
  for (int i = 0; i < 2; ++i) {
    const std::string dir = tmp.path + "/tmux" + std::to_string(jobs[i]);
    fs::create_directory(dir);
    TmuxSession session = StartInTmux({BinaryPath("dirweave"), "/d" + area, "/fFILES.LST"}, dir,
                                      {{"DWV_JOBS", std::to_string(jobs[i])}});
    EXPECT_EQ(WaitForExit(session, kWaitMs * 2), 0) << "jobs " << jobs[i];
    EXPECT_TRUE(WaitForText(session, "Done!", kWaitMs)) << "jobs " << jobs[i];
    panes[i] = FinalScreen(session).rows;
    StopTmux(session);
    EXPECT_EQ(Slurp(dir + "/FILES.LST"), one.listing) << "jobs " << jobs[i];
  }
  ASSERT_EQ(panes[0].size(), 25u);
  EXPECT_EQ(panes[1], panes[0]);
}

// Each command writes about 100 KiB, more than a command run ahead has kept
// for it, and says a word for the run log before and after. The numbers run
// on without line ends, so where the window's last rows wrap depends on
// every byte that reached it: a byte lost or doubled anywhere shows.
TEST(Jobs, OutputPastTheKeptBoundComesOutWhole) {
  SKIP_WITHOUT_TWO_PROCESSORS();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  fs::create_directory(area);
  for (int i = 1; i <= 8; ++i) WriteFile(area + "/LOUD" + std::to_string(i) + ".ZIP", "not read");
  const std::string loud = tmp.path + "/loud.sh";
  WriteScript(loud,
              "#!/bin/sh\n"
              "printf '%s\\r\\n' \"$1\"\n"
              "printf 'dwvcmd: starts; \\n' >&3\n"
              "awk 'BEGIN { for (i = 1; i <= 20000; i++) printf \"%d;\", i }'\n"
              "printf 'dwvcmd: wrote 20000 numbers; \\n' >&3\n");
  const EnvList env = {{"COMSPEC", loud}};
  const Outcome one = RunWithJobs(tmp.path + "/one", area, 1, env);
  const Outcome four = RunWithJobs(tmp.path + "/four", area, 4, env);
  ASSERT_FALSE(one.result.timedOut);
  ASSERT_FALSE(four.result.timedOut) << "the run with four jobs did not end";
  ASSERT_EQ(one.result.exitCode, 0) << one.result.err;
  ASSERT_EQ(four.result.exitCode, 0) << four.result.err;
  std::string numbers = one.screen;
  std::erase(numbers, '\n');
  ASSERT_NE(numbers.find("19999;20000;"), std::string::npos) << one.screen;
  ASSERT_NE(one.log.find("LOUD8.ZIP  dwvcmd: starts; dwvcmd: wrote 20000 numbers; "), std::string::npos) << one.log;
  EXPECT_EQ(four.screen, one.screen);
  EXPECT_EQ(MaskedTimes(four.log), MaskedTimes(one.log));
  EXPECT_EQ(four.listing, one.listing);
}

// A stand-in that leaves FILE_ID.DIZ naming its archive after `nap`
// seconds. With `linger`, it starts a `sleep` of those arguments first that
// only the end of its group ends: left behind, it shows a command that was
// not ended.
std::string DescribingStandIn(const std::string& nap, const std::string& linger = "") {
  std::string text = "#!/bin/sh\nset -- $1\n";
  if (!linger.empty()) text += "sleep " + linger + " </dev/null >/dev/null 2>&1 &\n";
  return text + "sleep " + nap + "\nprintf 'About %s\\r\\n' \"${4##*\\\\}\" > FILE_ID.DIZ\n";
}

void MakeNamedArea(const std::string& area, const std::string& stem, int files) {
  fs::create_directory(area);
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%03d.ZIP", stem.c_str(), i);
    WriteFile(area + "/" + name, "not read");
  }
}

// However many files wait, no more commands run at once than the jobs,
// the command of the file in hand counted, and as many as that do. Each
// command writes down its start and, before it ends, its end: the commands
// so counted never run longer than they do, so the count is never too high.
// What already bears a job's folder name is somebody else's: a folder
// DWVTEMP.1 with a file in it and a file DWVTEMP.2 stay as they are, and
// the run lists and describes everything, with the same bytes as one job.
TEST(Jobs, WhatBearsAJobsFolderNameIsLeftAlone) {
  SKIP_WITHOUT_TWO_PROCESSORS();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeMixedArea(area);
  const Outcome one = RunWithJobs(tmp.path + "/one", area, 1);
  const std::string dir = tmp.path + "/four";
  fs::create_directories(dir + "/DWVTEMP.1");
  WriteFile(dir + "/DWVTEMP.1/MINE.TXT", "the sysop's own");
  WriteFile(dir + "/DWVTEMP.2", "a file of that name");
  const Outcome four = RunWithJobs(dir, area, 4);
  ASSERT_EQ(four.result.exitCode, 0) << four.result.err;
  EXPECT_EQ(four.listing, one.listing);
  EXPECT_EQ(MaskedTimes(four.log), MaskedTimes(one.log));
  EXPECT_EQ(ReadFile(dir + "/DWVTEMP.1/MINE.TXT"), "the sysop's own");
  EXPECT_EQ(ReadFile(dir + "/DWVTEMP.2"), "a file of that name");
  std::vector<std::string> left = ScratchLeft(dir);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"DWVTEMP.1", "DWVTEMP.2"}));
}

TEST(Jobs, AtMostTheJobsRunAtOnce) {
  SKIP_WITHOUT_TWO_PROCESSORS();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeNamedArea(area, "B", 10);
  const std::string marks = tmp.path + "/marks.txt";
  const std::string standIn = tmp.path + "/count.sh";
  WriteScript(standIn, "#!/bin/sh\necho start >> '" + marks + "'\nsleep 0.3\necho end >> '" + marks + "'\n");
  for (const int jobs : {2, 3}) {
    if (AffinityProcessors() < jobs) continue;
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    fs::remove(marks);
    const Outcome run = RunWithJobs(tmp.path + "/jobs" + std::to_string(jobs), area, jobs, {{"COMSPEC", standIn}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    int now = 0;
    int most = 0;
    int started = 0;
    for (const std::string& mark : TextLines(Slurp(marks))) {
      started += mark == "start" ? 1 : 0;
      now += mark == "start" ? 1 : -1;
      most = std::max(most, now);
    }
    EXPECT_EQ(started, 10);
    EXPECT_EQ(most, jobs) << Slurp(marks);
  }
}

// Ctrl-C at moments drawn from a fixed seed, while four jobs run commands
// that take 50 ms each: each cut run ends with 255, its directory file holds
// complete entries only, the first ones of a whole run's, and neither a
// scratch folder nor a process of its commands is left.
TEST(Jobs, CtrlCAtAnyMomentLeavesCompleteEntriesAndNothingRunning) {
  SKIP_WITHOUT_TWO_PROCESSORS();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeNamedArea(area, "C", 120);
  const std::string linger = testsupport::UniqueSleepSeconds();
  const std::string standIn = tmp.path + "/nap.sh";
  WriteScript(standIn, DescribingStandIn("0.05", linger));
  const EnvList env = {{"COMSPEC", standIn}, {"DWV_JOBS", "4"}};
  const Outcome whole = RunWithJobs(tmp.path + "/whole", area, 4, env);
  ASSERT_EQ(whole.result.exitCode, 0) << whole.result.err;
  const std::vector<std::string> entries = TextLines(whole.listing);
  ASSERT_EQ(entries.size(), 120u) << whole.listing;
  ASSERT_NE(entries[119].find("About C119.ZIP"), std::string::npos) << entries[119];
  ASSERT_TRUE(PollUntil([&] { return ProcessesOf(tmp.path, {"sleep", linger}).empty(); }, kWaitMs))
      << "a whole run leaves its commands' processes";

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayMs(0, 900);
  for (int round = 0; round < 5; ++round) {
    const int delay = delayMs(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", Ctrl-C " + std::to_string(delay) + " ms in");
    const std::string dir = tmp.path + "/cut" + std::to_string(round);
    fs::create_directory(dir);
    TmuxSession session = StartRun(dir, {"/d" + area, "/fFILES.LST"}, env);
    ASSERT_TRUE(WaitForText(session, "Processing C000.ZIP", kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    SendKeys(session, "C-c");
    EXPECT_EQ(WaitForExit(session, kWaitMs), 0) << "the run did not end";
    StopTmux(session);
    EXPECT_EQ(Slurp(dir + "/code.txt"), "255\n");
    const std::string cut = Slurp(dir + "/FILES.LST");
    EXPECT_LT(cut.size(), whole.listing.size());
    EXPECT_EQ(cut, whole.listing.substr(0, cut.size()));
    EXPECT_TRUE(cut.empty() || cut.substr(cut.size() - 2) == "\r\n") << cut;
    EXPECT_EQ(ScratchLeft(dir), std::vector<std::string>{});
    std::vector<int> left;
    EXPECT_TRUE(PollUntil([&] { return (left = ProcessesOf(tmp.path, {"sleep", linger})).empty(); }, 10000))
        << left.size() << " processes of the run are left, the first " << left.front();
    for (const int pid : left) ::kill(pid, SIGKILL);
  }
}

// The bytes of each regular file of `dir`, by name.
std::map<std::string, std::string> FilesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = Slurp(entry.path().string());
  }
  return files;
}

// With /c, four jobs and a cut by SIGTERM: a ZIP is never read ahead of its
// comment change (its extraction comes after its own comment command, in
// DWVTEMP), while the gzipped tars between them run ahead; the ZIPs listed
// before the cut have the new comment as a whole run gives it, those after
// the file in hand are byte for byte as they were.
TEST(Jobs, ACommentedRunCutBySigtermLeavesLaterArchivesAlone) {
  SKIP_WITHOUT_TWO_PROCESSORS();
  TempDir tmp;
  const std::string pristine = tmp.path + "/pristine";
  fs::create_directory(pristine);
  const std::string script =
      "import io, sys, tarfile, zipfile\n"
      "area = sys.argv[1]\n"
      "for i in range(16):\n"
      "    with zipfile.ZipFile('%s/P%02d.ZIP' % (area, i), 'w') as z:\n"
      "        z.writestr(zipfile.ZipInfo('FILE_ID.DIZ', (1994, 3, 7, 12, 0, 0)), 'Zip number %d\\r\\n' % i)\n"
      "    with tarfile.open('%s/P%02d.TGZ' % (area, i), 'w:gz') as t:\n"
      "        body = ('Tar number %d\\r\\n' % i).encode()\n"
      "        info = tarfile.TarInfo('FILE_ID.DIZ')\n"
      "        info.size = len(body)\n"
      "        info.mtime = 763041600\n"
      "        t.addfile(info, io.BytesIO(body))\n";
  RunOptions make;
  make.args = {"-c", script, pristine};
  const RunResult made = RunProgram("python3", make);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::map<std::string, std::string> originals = FilesOf(pristine);
  ASSERT_EQ(originals.size(), 32u);

  // The bundled dwvcmd behind a stand-in that writes down where and what it
  // runs, and takes its time.
  const std::string wrapper = tmp.path + "/wrap.sh";
  const std::string commands = tmp.path + "/commands.txt";
  WriteScript(wrapper, "#!/bin/sh\nprintf '%s %s\\n' \"$(pwd -P)\" \"$1\" >> '" + commands + "'\nsleep 0.1\nexec '" +
                           BinaryPath("dwvcmd") + "' \"$@\"\n");
  OpenToCommandIds({tmp.path});
  const EnvList env = {{"COMSPEC", wrapper}, {"DWV_JOBS", "4"}};

  const std::string whole = fs::canonical(tmp.path).string() + "/whole";
  fs::create_directory(whole);
  fs::copy(pristine, whole + "/area");
  WriteFile(whole + "/note.txt", "From the Night Owl BBS\r\n");
  RunOptions full;
  full.args = {"/d" + whole + "/area", "/fFILES.LST", "/cnote.txt"};
  full.cwd = whole;
  full.env = env;
  full.timeoutMs = kWaitMs * 2;
  const RunResult fullRun = RunProgram(BinaryPath("dirweave"), full);
  ASSERT_EQ(fullRun.exitCode, 0) << fullRun.err;
  const std::map<std::string, std::string> commented = FilesOf(whole + "/area");
  std::vector<std::string> order;
  for (const std::string& entry : TextLines(Slurp(whole + "/FILES.LST"))) order.push_back(EntryName(entry));
  ASSERT_EQ(order.size(), 32u);
  ASSERT_NE(commented.at("P03.ZIP"), originals.at("P03.ZIP")) << "the whole run set no comment";
  EXPECT_EQ(commented.at("P03.TGZ"), originals.at("P03.TGZ"));

  // Every ZIP's extraction ran at its turn, after its comment, in DWVTEMP;
  // some tar ran ahead in a folder of its own.
  const std::vector<std::string> ran = TextLines(Slurp(commands));
  bool someAhead = false;
  for (int i = 0; i < 16; ++i) {
    char zip[16];
    std::snprintf(zip, sizeof zip, "\\P%02d.ZIP", i);
    std::ptrdiff_t comment = -1;
    std::ptrdiff_t extraction = -1;
    for (std::size_t n = 0; n < ran.size(); ++n) {
      if (ran[n].find(std::string(zip) + "<") != std::string::npos && ran[n].find(" pkzip -z ") != std::string::npos)
        comment = static_cast<std::ptrdiff_t>(n);
      if (ran[n].find(std::string(zip) + " ") != std::string::npos && ran[n].find(" pkunzip ") != std::string::npos) {
        extraction = static_cast<std::ptrdiff_t>(n);
        EXPECT_EQ(ran[n].rfind(whole + "/DWVTEMP /C ", 0), 0u) << ran[n];
      }
    }
    EXPECT_GE(comment, 0) << zip;
    EXPECT_GT(extraction, comment) << zip;
  }
  for (const std::string& line : ran) someAhead = someAhead || line.rfind(whole + "/DWVTEMP.", 0) == 0;
  EXPECT_TRUE(someAhead) << Slurp(commands);

  const std::string dir = tmp.path + "/cut";
  fs::create_directory(dir);
  fs::copy(pristine, dir + "/area");
  WriteFile(dir + "/note.txt", "From the Night Owl BBS\r\n");
  TmuxSession session = StartRun(dir, {"/d" + dir + "/area", "/fFILES.LST", "/cnote.txt"}, env);
  const int pid = RunPid(dir);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(PollUntil([&] { return Slurp(commands).find("/CUT/AREA\\P06.ZIP<") != std::string::npos; }, kWaitMs))
      << "the sixth ZIP's comment command did not come";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(session, kWaitMs), 0) << "the run did not end";
  StopTmux(session);
  EXPECT_EQ(Slurp(dir + "/code.txt"), "255\n");
  EXPECT_EQ(ScratchLeft(dir), std::vector<std::string>{});

  const std::vector<std::string> listed = TextLines(Slurp(dir + "/FILES.LST"));
  ASSERT_GE(listed.size(), 4u) << "cut before the sixth ZIP's turn";
  ASSERT_LT(listed.size() + 4, order.size()) << "the run was not cut mid-way";
  const std::map<std::string, std::string> after = FilesOf(dir + "/area");
  ASSERT_EQ(after.size(), originals.size());
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::string& name = order[n];
    SCOPED_TRACE(name);
    if (n < listed.size()) {
      EXPECT_EQ(EntryName(listed[n]), name);
      EXPECT_TRUE(after.at(name) == commented.at(name)) << "a listed archive lacks its comment";
    } else if (n == listed.size()) {
      // The file in hand: its comment change may or may not have been made.
      EXPECT_TRUE(after.at(name) == commented.at(name) || after.at(name) == originals.at(name));
    } else {
      EXPECT_TRUE(after.at(name) == originals.at(name)) << "an archive after the cut was changed";
    }
  }
}

// Ctrl-Z while four commands sleep: the program and every process of its
// commands are stopped and stay so; continued, the run finishes in order.
TEST(Jobs, CtrlZStopsEveryCommandAndTheRunGoesOnAfterContinue) {
  SKIP_WITHOUT_TWO_PROCESSORS();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeNamedArea(area, "Z", 8);
  const std::string standIn = tmp.path + "/nap.sh";
  WriteScript(standIn, DescribingStandIn("1.5"));
  const std::string dir = tmp.path + "/run";
  fs::create_directory(dir);
  TmuxSession session = StartRun(dir, {"/d" + area, "/fFILES.LST"}, {{"COMSPEC", standIn}, {"DWV_JOBS", "4"}});
  const int pid = RunPid(dir);
  ASSERT_GT(pid, 0);
  // The sleeps of its commands: several side by side, those that run ahead
  // among them.
  const auto sleeps = [&] {
    std::vector<int> found;
    for (const int child : Descendants(pid)) {
      const std::string args = testsupport::ReadProcFile("/proc/" + std::to_string(child) + "/cmdline");
      if (args == std::string("sleep\0" "1.5\0", 10)) found.push_back(child);
    }
    return found;
  };
  ASSERT_TRUE(PollUntil([&] { return sleeps().size() >= 2; }, kWaitMs)) << "the commands did not run side by side";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<int> sleepers = sleeps();
  SendKeys(session, "C-z");

  // The program and each of those sleeps is stopped, and no process of the
  // run runs (a zombie is one whose end came as it stopped).
  std::vector<int> running;
  const auto allStopped = [&] {
    if (testsupport::ProcessStateOf(pid) != 'T') return false;
    running.clear();
    for (const int child : Descendants(pid)) {
      const char state = testsupport::ProcessStateOf(child);
      if (state != 'T' && state != 'Z' && state != '\0') running.push_back(child);
    }
    for (const int sleeper : sleepers) {
      if (testsupport::ProcessStateOf(sleeper) != 'T') running.push_back(sleeper);
    }
    return running.empty();
  };
  EXPECT_TRUE(PollUntil(allStopped, 5000))
      << running.size() << " processes of the run still run, of " << sleepers.size() << " sleeps";
  // And they stay stopped past the time their sleeps would have taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_TRUE(allStopped()) << running.size() << " processes of the run went on while it was stopped";

  ASSERT_EQ(::kill(-::getpgid(pid), SIGCONT), 0);
  EXPECT_EQ(WaitForExit(session, kWaitMs), 0) << "the run did not end";
  StopTmux(session);
  EXPECT_EQ(Slurp(dir + "/code.txt"), "0\n");
  const std::vector<std::string> entries = TextLines(Slurp(dir + "/FILES.LST"));
  ASSERT_EQ(entries.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(EntryName(entries[i]), "Z00" + std::to_string(i) + ".ZIP");
    EXPECT_NE(entries[i].find("About Z00" + std::to_string(i) + ".ZIP"), std::string::npos) << entries[i];
  }
  EXPECT_EQ(ScratchLeft(dir), std::vector<std::string>{});
}

// A time limit of 1 s and commands that would leave a description after
// 2.5 s: each is ended at 1 s from its own start, also one that waited
// ahead longer than that for its turn, so every entry has the placeholder
// and every line of the log says the command timed out.
TEST(Jobs, EachTimeLimitCountsFromItsOwnCommandsStart) {
  SKIP_WITHOUT_TWO_PROCESSORS();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeNamedArea(area, "T", 6);
  const std::string standIn = tmp.path + "/slow.sh";
  WriteScript(standIn, DescribingStandIn("2.5"));
  const Outcome run = RunWithJobs(tmp.path + "/run", area, 4, {{"COMSPEC", standIn}, {"DWV_COMMAND_TIMEOUT", "1"}});
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  const std::vector<std::string> entries = TextLines(run.listing);
  ASSERT_EQ(entries.size(), 6u) << run.listing;
  for (const std::string& entry : entries) EXPECT_NE(entry.find(kPlaceholder), std::string::npos) << entry;
  const std::vector<std::string> lines = TextLines(run.log);
  ASSERT_EQ(lines.size(), 7u) << run.log;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].rfind("T00" + std::to_string(i) + ".ZIP  ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("command timed out; "), std::string::npos) << lines[i];
  }
  EXPECT_EQ(ScratchLeft(tmp.path + "/run"), std::vector<std::string>{});
}

}  // namespace
}  // namespace dwv::e2e
