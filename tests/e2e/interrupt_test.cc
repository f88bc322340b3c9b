// Ctrl-C, SIGTERM and SIGHUP while an archiver runs, in tmux at 80x25 with
// the real binaries: the run ends there. The archiver's group is ended, the
// entry of the file in hand is not written (an appending run keeps what the
// file held and the complete entries before it), "^C" follows that file's
// "Processing" line, the exit code is 255 and no DWVTEMP is left, also when
// the archiver had already left a description in it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/process_probe.h"
#include "support/poll_until.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

// Every wait is bounded well below the archivers' 600 s, so a signal that
// does nothing fails the test.
constexpr int kWaitMs = 20000;

std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

using testsupport::PollUntil;

// A file's bytes, "" while it is not there (no test failure).
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether process `pid` is gone (or a zombie nobody reaps yet).
bool ProcessEnded(int pid) {
  const char state = testsupport::ProcessStateOf(pid);
  return state == '\0' || state == 'Z';
}

// How a test ends the run: a key typed in tmux, or a signal sent to the
// program.
struct Interrupt {
  const char* name;
  const char* key;  // null: send `sig`
  int sig;
};
const Interrupt kInterrupts[] = {{"Ctrl-C", "C-c", 0}, {"SIGTERM", nullptr, SIGTERM}, {"SIGHUP", nullptr, SIGHUP}};

// A run of dirweave in tmux whose pid the inner shell writes to pid.txt and
// whose exit code the outer shell (which outlives Ctrl-C) writes to code.txt.
TmuxSession StartRun(const std::string& dir, const std::string& area, const EnvList& env) {
  const std::string script = "trap : INT; /bin/sh -c 'echo $$ > pid.txt; exec \"$0\" \"$@\"' '" +
                             BinaryPath("dirweave") + "' '/d" + area + "' /fFILES.LST; echo $? > code.txt";
  return StartInTmux({"/bin/sh", "-c", script}, dir, env);
}

void Press(const TmuxSession& session, const std::string& dir, const Interrupt& how) {
  if (how.key != nullptr) {
    SendKeys(session, how.key);
    return;
  }
  const int pid = std::atoi(ReadFile(dir + "/pid.txt").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, how.sig), 0);
}

// The screen rows, trimmed, once the program has ended and tmux has drawn
// its last bytes (the cursor is shown again at every ending).
std::vector<std::string> FinalRows(const TmuxSession& session) {
  std::vector<std::string> rows;
  for (const std::string& row : FinalScreen(session).rows) rows.push_back(Trimmed(row));
  return rows;
}

int CountRowsWith(const std::vector<std::string>& rows, const std::string& text) {
  int n = 0;
  for (const std::string& row : rows) n += row.find(text) != std::string::npos ? 1 : 0;
  return n;
}

const char* const kSampleFiles[] = {"BOTHDESC.ZIP", "GAMES.LZH", "NODESC.ZIP", "README.TXT",
                                    "SDIONLY.ZIP",  "TOOLKIT.ZIP", "UTILS.ARJ"};
const std::string kEarlier = "EARLIER.ZIP      1234  01-01-90  An entry of an earlier run\r\n";

// The sample file area, whose last file UTILS.ARJ is read by the host arj.
// With a host arj that hangs first on PATH, the run is cut while that
// archiver runs: the six entries before it are complete, UTILS.ARJ's is not
// written.
TEST(Interrupt, AnArchiverThatRunsEndsWithTheRun) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  fs::create_directory(area);
  for (const char* name : kSampleFiles) {
    fs::copy_file(SourcePath(std::string("examples/files/") + name), area + "/" + name);
    SetFileDate(area + "/" + name, 1994, 3, 7);
  }
  // The whole listing, from a run left alone.
  RunOptions whole;
  whole.args = {"/d" + area, "/f" + tmp.path + "/WHOLE.LST"};
  whole.cwd = tmp.path;
  ASSERT_EQ(RunProgram(BinaryPath("dirweave"), whole).exitCode, 0);
  const std::string listing = ReadFile(tmp.path + "/WHOLE.LST");
  const std::size_t lastEntry = listing.find("UTILS.ARJ ");
  ASSERT_NE(lastEntry, std::string::npos);
  ASSERT_EQ(listing.find("Description is unknown", lastEntry), std::string::npos) << "UTILS.ARJ has one";

  const std::string bin = tmp.path + "/bin";
  fs::create_directory(bin);
  // The archiver runs confined to its scratch folder and its output is
  // dwvcmd's to read, so the test finds it by its unusual command line.
  const std::string nap = testsupport::UniqueSleepSeconds();
  WriteFile(bin + "/arj", "#!/bin/sh\nexec sleep " + nap + "\n");
  OpenToCommandIds({tmp.path, bin, bin + "/arj"});
  const char* path = std::getenv("PATH");
  const EnvList env = {{"PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                       {"DWV_COMMAND_TIMEOUT", "300"}};

  for (const Interrupt& how : kInterrupts) {
    SCOPED_TRACE(how.name);
    const std::string dir = tmp.path + "/" + how.name;
    fs::create_directory(dir);
    WriteFile(dir + "/FILES.LST", kEarlier);
    TmuxSession session = StartRun(dir, area, env);
    ASSERT_TRUE(WaitForText(session, "Processing UTILS.ARJ...", kWaitMs));
    int arj = 0;
    ASSERT_TRUE(PollUntil([&] { return (arj = testsupport::ProcessWithCommandLine({"sleep", nap})) > 0; }, kWaitMs))
        << "the host arj did not start";
    Press(session, dir, how);
    EXPECT_EQ(WaitForExit(session, kWaitMs), 0) << "the run did not end";
    EXPECT_TRUE(WaitForText(session, "^C", kWaitMs));
    const std::vector<std::string> rows = FinalRows(session);
    StopTmux(session);

    EXPECT_EQ(ReadFile(dir + "/code.txt"), "255\n");
    EXPECT_EQ(CountRowsWith(rows, "Processing UTILS.ARJ...^C"), 1);
    EXPECT_EQ(CountRowsWith(rows, "UTILS.ARJ...Finished!"), 0);
    EXPECT_EQ(CountRowsWith(rows, "Done!"), 0);
    EXPECT_EQ(ReadFile(dir + "/FILES.LST"), kEarlier + listing.substr(0, lastEntry));
    EXPECT_FALSE(Exists(dir + "/DWVTEMP"));
    EXPECT_TRUE(PollUntil([&] { return ProcessEnded(arj); }, kWaitMs)) << "the archiver is still running";
    ::kill(arj, SIGKILL);
  }
}

// An archiver (the test's own COMSPEC) that has left DESC.SDI in the
// scratch directory and hangs: the cut run removes the file and DWVTEMP.
TEST(Interrupt, TheScratchDirectoryGoesWithTheDescriptionLeftInIt) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  fs::create_directory(area);
  WriteFile(area + "/A.ZIP", "not looked at");
  WriteFile(area + "/B.ZIP", "never reached");
  const std::string log = tmp.path + "/child.log";
  // One command at a time: B.ZIP's command must not stall first in a
  // folder of its own (the jobs tests cut runs with commands ahead).
  const EnvList env = {{"COMSPEC", BinaryPath("dwv_exec_child")}, {"DWV_EXEC_CHILD_LOG", log}, {"DWV_EXEC_CHILD_STALL", "1"},
                       {"DWV_COMMAND_TIMEOUT", "300"}, {"DWV_JOBS", "1"}};
  for (const Interrupt& how : kInterrupts) {
    SCOPED_TRACE(how.name);
    const std::string dir = tmp.path + "/" + how.name;
    fs::create_directory(dir);
    WriteFile(dir + "/FILES.LST", kEarlier);
    fs::remove(log);
    TmuxSession session = StartRun(dir, area, env);
    ASSERT_TRUE(PollUntil([&] { return Slurp(log).find("stalled=") != std::string::npos; }, kWaitMs));
    ASSERT_TRUE(Exists(dir + "/DWVTEMP/DESC.SDI"));
    const std::string text = Slurp(log);
    const int child = std::atoi(text.substr(text.find("stalled=") + 8).c_str());
    Press(session, dir, how);
    EXPECT_EQ(WaitForExit(session, kWaitMs), 0) << "the run did not end";
    EXPECT_TRUE(WaitForText(session, "^C", kWaitMs));
    const std::vector<std::string> rows = FinalRows(session);
    StopTmux(session);

    EXPECT_EQ(ReadFile(dir + "/code.txt"), "255\n");
    EXPECT_EQ(CountRowsWith(rows, "Processing A.ZIP...^C"), 1);
    EXPECT_EQ(CountRowsWith(rows, "B.ZIP"), 0);
    EXPECT_EQ(ReadFile(dir + "/FILES.LST"), kEarlier);
    EXPECT_FALSE(Exists(dir + "/DWVTEMP"));
    EXPECT_TRUE(PollUntil([&] { return ProcessEnded(child); }, kWaitMs)) << "the archiver is still running";
    ::kill(child, SIGKILL);
  }
}

// The run log of a run cut while an archiver runs is whole: while the
// archiver runs the log holds no part of that file's line; after the cut
// the line ends with what cut it and a summary of the cut run follows. The
// log a killed run left without a line end gets its next line on a line of
// its own.
TEST(Interrupt, TheRunLogOfACutRunIsWhole) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  fs::create_directory(area);
  for (const char* name : {"BOTHDESC.ZIP", "UTILS.ARJ"})
    fs::copy_file(SourcePath(std::string("examples/files/") + name), area + "/" + name);
  const std::string bin = tmp.path + "/bin";
  fs::create_directory(bin);
  const std::string nap = testsupport::UniqueSleepSeconds();
  WriteFile(bin + "/arj", "#!/bin/sh\nexec sleep " + nap + "\n");
  OpenToCommandIds({tmp.path, bin, bin + "/arj"});
  const char* path = std::getenv("PATH");
  const std::string searchPath = bin + ":" + (path != nullptr ? path : "/usr/bin:/bin");

  // BOTHDESC.ZIP's line as a run left alone writes it.
  RunOptions whole;
  whole.args = {"/d" + area, "/fWHOLE.LST"};
  whole.cwd = tmp.path;
  whole.env = {{"PATH", searchPath}, {"DWV_COMMAND_TIMEOUT", "1"}, {"DWV_RUN_LOG", tmp.path + "/whole.log"}};
  ASSERT_EQ(RunProgram(BinaryPath("dirweave"), whole).exitCode, 0);
  const std::string wholeLog = ReadFile(tmp.path + "/whole.log");
  const std::string firstLine = wholeLog.substr(0, wholeLog.find('\n') + 1);
  ASSERT_EQ(firstLine.rfind("BOTHDESC.ZIP  ", 0), 0u) << wholeLog;
  ASSERT_NE(firstLine.find("description from FILE_ID.DIZ"), std::string::npos) << wholeLog;

  for (const Interrupt& how : kInterrupts) {
    SCOPED_TRACE(how.name);
    const std::string dir = tmp.path + "/" + how.name;
    fs::create_directory(dir);
    const std::string log = dir + "/run.log";
    const std::string leftOpen = "OLD.ZIP  ";  // what a killed run left
    WriteFile(log, leftOpen);
    TmuxSession session =
        StartRun(dir, area, {{"PATH", searchPath}, {"DWV_COMMAND_TIMEOUT", "300"}, {"DWV_RUN_LOG", log}});
    // The host arj may start ahead while BOTHDESC.ZIP is in hand: its turn
    // comes once that file's line is done.
    ASSERT_TRUE(WaitForText(session, "Processing UTILS.ARJ...", kWaitMs));
    int arj = 0;
    ASSERT_TRUE(PollUntil([&] { return (arj = testsupport::ProcessWithCommandLine({"sleep", nap})) > 0; }, kWaitMs))
        << "the host arj did not start";
    const std::string during = ReadFile(log);
    EXPECT_EQ(during, leftOpen + "\n" + firstLine) << "a line is open while the archiver runs";
    Press(session, dir, how);
    EXPECT_EQ(WaitForExit(session, kWaitMs), 0) << "the run did not end";
    StopTmux(session);
    EXPECT_EQ(ReadFile(dir + "/code.txt"), "255\n");

    const std::string after = ReadFile(log);
    ASSERT_EQ(after.rfind(leftOpen + "\n" + firstLine, 0), 0u) << after;
    const std::string rest = after.substr(leftOpen.size() + 1 + firstLine.size());
    // UTILS.ARJ's line (with the command's words, if it said any), then
    // the summary, whose time varies.
    const std::string cutLine = "cut by " + std::string(how.name) + "\n";
    const std::size_t lineEnd = rest.find('\n') + 1;
    const std::string line = rest.substr(0, lineEnd);
    EXPECT_EQ(line.rfind("UTILS.ARJ  ", 0), 0u) << rest;
    ASSERT_GE(line.size(), cutLine.size()) << rest;
    EXPECT_EQ(line.substr(line.size() - cutLine.size()), cutLine) << rest;
    const std::string words = line.substr(11, line.size() - 11 - cutLine.size());
    EXPECT_TRUE(words.empty() || words.substr(words.size() - 2) == "; ") << rest;
    const std::string summary = rest.substr(lineEnd);
    const std::string head = "Cut by " + std::string(how.name) +
                             " at UTILS.ARJ: listed 1 files: 1 with a description (1 from FILE_ID.DIZ, 0 from "
                             "DESC.SDI), 0 with the placeholder in ";
    EXPECT_EQ(summary.rfind(head, 0), 0u) << rest;
    const std::string seconds = summary.substr(std::min(head.size(), summary.size()));
    EXPECT_TRUE(seconds.size() >= 6 && seconds.substr(seconds.size() - 3) == " s\n" &&
                seconds.find_first_not_of("0123456789.") == seconds.size() - 3)
        << rest;
    EXPECT_TRUE(PollUntil([&] { return ProcessEnded(arj); }, kWaitMs)) << "the archiver is still running";
    ::kill(arj, SIGKILL);
  }
}

}  // namespace
}  // namespace dwv::e2e
