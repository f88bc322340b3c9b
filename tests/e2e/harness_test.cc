// The whole-program test helpers, proved on real commands: /bin/sh, coreutils
// and a real tmux server.

#include "e2e/harness.h"
#include "support/env_guard.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Any failure of
// the call gives false, not just a missing name.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

using testsupport::EnvGuard;

// Puts "-c" and the script in front of the caller's args, so args already in `opts` reach the
// script as $0, $1 and so on. `opts` is a copy, so a caller can use the same options for several
// calls.
RunResult Shell(const std::string& script, RunOptions opts = {}) {
  opts.args.insert(opts.args.begin(), {"-c", script});
  return RunProgram("/bin/sh", opts);
}

// "NAME=value" lines, as env(1) prints them, split into a map; a name given
// twice is counted in `duplicates`.
std::map<std::string, std::string> ParseEnv(const std::string& text, int* duplicates) {
  // The split is at the first "=", so DWV_E2E_ADDED=new=value gives the value "new=value". Lines
  // without "=" are passed over, so a value that spans lines keeps its first line alone.
  std::map<std::string, std::string> vars;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string::size_type eq = line.find('=');
    if (eq == std::string::npos) continue;
    // emplace leaves the first value in place when a name comes again. The counter is added to and
    // never reset, so the caller must start it at 0.
    if (!vars.emplace(line.substr(0, eq), line.substr(eq + 1)).second) ++*duplicates;
  }
  return vars;
}

TEST(E2eHarnessPaths, PointIntoTheBuildAndTheSources) {
  EXPECT_TRUE(Exists(BinaryPath("dwv_tests")));
  EXPECT_TRUE(Exists(BinaryPath("CMakeCache.txt")));
  EXPECT_TRUE(Exists(SourcePath("tests/e2e/harness.h")));
  EXPECT_TRUE(Exists(SourcePath("CMakeLists.txt")));
  EXPECT_EQ(FindProgram("sh").empty(), false);
  EXPECT_EQ(FindProgram("no-such-program-dwv"), "");
}

// Every program the tests start by name comes from a package that
// scripts/setup installs, or from one every Debian has (Essential: yes), so
// a fresh machine runs them all. The programs are read from the tests'
// sources, where they are named.
TEST(E2eHarnessPrograms, EveryProgramATestRunsComesFromAPackageSetupInstalls) {
  const std::string setup = ReadFile(SourcePath("scripts/setup"));
  const std::size_t from = setup.find("packages=(");
  ASSERT_NE(from, std::string::npos);
  // 10 is the length of "packages=(". For "packages=(zip arj)" at position 0 the ")" is at 17, and
  // 17 - 0 - 10 = 7 characters give "zip arj", which the stream then splits at blanks.
  std::istringstream listed(setup.substr(from + 10, setup.find(')', from) - from - 10));
  // The set starts with packages taken as present on the machine, so a program from one of these
  // passes without being listed in scripts/setup.
  std::set<std::string> installed = {"coreutils", "dash", "bash", "tar", "gzip", "util-linux", "findutils"};
  for (std::string word; listed >> word;) installed.insert(word);

  // A program is named as the first argument of these, as a quoted word
  // (RunTool(folder, {"zip", ...}) names it first in its list).
  const char* const markers[] = {"MissingProgram(\"", "RunProgram(\"", "CommandOutput(\"", "Tool(\"",
                                 "FindProgram(\"", "StartInTmux({\"", "RunTool("};
  std::map<std::string, std::string> programs;  // program -> a file that runs it
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SourcePath("tests"))) {
    if (!entry.is_regular_file()) continue;
    const std::string text = ReadFile(entry.path().string());
    // Each marker is copied into a std::string, so that size() and the comparison with "RunTool("
    // below work on the text and not on a pointer.
    for (const std::string marker : markers) {
      for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        std::size_t start = at + marker.size();
        if (marker == "RunTool(") {
          if (text[start] == '"') continue;  // RunTool("zip", ...): found as Tool("
          const std::size_t list = text.find("{\"", start);
          // The list must open before the next ")" or line end, or the "{\"" found belongs to some
          // later code. This also passes over a declaration of RunTool, whose parameters hold no
          // such list.
          if (list == std::string::npos || list > text.find_first_of(")\n", start)) continue;
          start = list + 2;
        }
        std::size_t end = start;
        // The word is made of lower-case letters and digits, and counts when a quote ends it.
        // "zip" is taken; "/bin/sh" gives an empty word and "no-such-program-dwv" stops at its
        // first "-", so neither is looked up as a package's program.
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= '0' && text[end] <= '9')))
          ++end;
        if (end > start && end < text.size() && text[end] == '"')
          programs.emplace(text.substr(start, end - start), entry.path().filename().string());
      }
    }
  }
  // Without a lower bound, markers that no longer match the sources would leave the map nearly
  // empty and the loop below would pass with nothing checked.
  EXPECT_GT(programs.size(), 15u) << "the sources name fewer programs than they run";
  for (const auto& [program, file] : programs) {
    EXPECT_EQ(installed.count(PackageOfProgram(program)), 1u)
        << program << " (run in " << file << ") comes from " << PackageOfProgram(program)
        << ", which scripts/setup does not install";
  }
}

TEST(E2eHarnessTempDir, IsFreshUnderTmpdirAndRemovedWithoutFollowingLinks) {
  TempDir outer;
  ASSERT_FALSE(outer.path.empty());
  const std::string keptFile = outer.path + "/KEEP.TXT";
  const std::string keptDir = outer.path + "/KEEPDIR";
  WriteFile(keptFile, "keep");
  fs::create_directory(keptDir);
  WriteFile(keptDir + "/INSIDE.TXT", "inside");

  std::string innerPath;
  {
    // Declared before the two folders and so destroyed after them: both are made and removed while
    // the guard is in force.
    EnvGuard tmpdir("TMPDIR", outer.path.c_str());
    TempDir inner;
    TempDir other;
    innerPath = inner.path;
    // rfind with position 0 can match at the very start alone, so this asks whether the path
    // begins with the prefix.
    ASSERT_EQ(inner.path.rfind(outer.path + "/DW", 0), 0u) << inner.path;
    EXPECT_EQ(fs::path(inner.path).filename().string().size(), 8u);  // an 8.3 name
    EXPECT_NE(inner.path, other.path);
    EXPECT_TRUE(fs::is_directory(inner.path));
    EXPECT_TRUE(fs::is_empty(inner.path));

    // Links to what must survive, and things that only an owner who puts the
    // modes back can remove.
    fs::create_symlink(keptFile, inner.path + "/FILELINK");
    fs::create_directory_symlink(keptDir, inner.path + "/DIRLINK");
    fs::create_directories(inner.path + "/SUB/DEEP");
    // The modes are taken away from the inside outwards. Once SUB has mode 0, a process that is
    // not root can no longer reach DEEP or the file in it to change them.
    WriteFile(inner.path + "/SUB/DEEP/READONLY.TXT", "x");
    ::chmod((inner.path + "/SUB/DEEP/READONLY.TXT").c_str(), 0400);
    ::chmod((inner.path + "/SUB/DEEP").c_str(), 0500);
    ::chmod((inner.path + "/SUB").c_str(), 0);
  }
  EXPECT_FALSE(Exists(innerPath));
  // Both link targets must still have their contents: a removal that went through FILELINK or
  // DIRLINK would have emptied or deleted them.
  EXPECT_EQ(ReadFile(keptFile), "keep");
  EXPECT_EQ(ReadFile(keptDir + "/INSIDE.TXT"), "inside");
}

TEST(E2eHarnessFiles, KeepEveryByte) {
  TempDir dir;
  // The length is given because the literal holds a NUL byte; built from the pointer alone, the
  // string would end after the 6 bytes before it.
  const std::string bytes("line\r\n\0\x1a\xff end", 12);
  WriteFile(dir.path + "/BIN.DAT", bytes);
  EXPECT_EQ(ReadFile(dir.path + "/BIN.DAT"), bytes);
  WriteFile(dir.path + "/BIN.DAT", "ab");  // truncates
  EXPECT_EQ(ReadFile(dir.path + "/BIN.DAT"), "ab");
}

TEST(E2eHarnessRun, CapturesOutputErrorAndExitCode) {
  RunResult r = Shell("echo a; echo b >&2; exit 3");
  EXPECT_EQ(r.out, "a\n");
  EXPECT_EQ(r.err, "b\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.timedOut);
}

TEST(E2eHarnessRun, ReadsBothStreamsWithoutDeadlock) {
  // Far more than a pipe holds, first all on standard error, then all on
  // standard output: a reader that waits for one stream to end blocks forever.
  RunResult r = Shell("head -c 1000000 /dev/zero >&2; head -c 1500000 /dev/zero; echo done >&2");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), 1500000u);
  // 1000000 zero bytes and the 5 of "done\n", which is written after the standard output data, so
  // the error stream must still be read once the other has delivered its bulk.
  EXPECT_EQ(r.err.size(), 1000005u);
  EXPECT_EQ(r.err.substr(r.err.size() - 5), "done\n");
}

TEST(E2eHarnessRun, ReportsSignalsStartFailuresAndTimeouts) {
  // $$ is the shell's own process id, so the shell itself dies by the signal: 128 + 15 = 143.
  RunResult killed = Shell("kill -TERM $$");
  EXPECT_EQ(killed.exitCode, 128 + SIGTERM);

  RunResult missing = RunProgram("/nonexistent/dwv-program", {});
  EXPECT_EQ(missing.exitCode, 127);
  EXPECT_NE(missing.err.find("/nonexistent/dwv-program"), std::string::npos);

  RunOptions quick;
  // The program would run for 30 s against a limit of 300 ms, so it can end in time just by being
  // killed, and the status is 128 + 9 = 137.
  quick.args = {"30"};
  quick.timeoutMs = 300;
  RunResult slow = RunProgram("sleep", quick);  // found on PATH
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.exitCode, 128 + SIGKILL);
}

TEST(E2eHarnessRun, ChildHasNoControllingTerminalAndEmptyInput) {
  // Opening /dev/tty fails in a process without a controlling terminal, and a failed redirection
  // of exec ends the shell with a non-zero status.
  EXPECT_NE(Shell("exec 3</dev/tty").exitCode, 0);

  // Fields 1, 6 and 7 of /proc/PID/stat: pid, session, controlling tty.
  RunResult stat = Shell("read -r pid comm state ppid pgrp session tty rest < /proc/$$/stat; echo $pid $session $tty");
  std::istringstream fields(stat.out);
  // The starting values fail the checks below if the shell printed nothing: pid 0 is not above 0,
  // session -1 differs from pid, and tty -1 is not 0.
  long pid = 0, session = -1, tty = -1;
  fields >> pid >> session >> tty;
  EXPECT_GT(pid, 0) << stat.out << stat.err;
  EXPECT_EQ(session, pid) << "the child leads a session of its own";
  EXPECT_EQ(tty, 0) << "no controlling terminal";

  EXPECT_EQ(Shell("readlink /proc/$$/fd/0").out, "/dev/null\n");
  // read meets the end of /dev/null at once and returns non-zero. An inherited terminal would make
  // it wait for typing instead.
  EXPECT_EQ(Shell("if read -r line; then echo got; else echo eof; fi").out, "eof\n");
}

TEST(E2eHarnessRun, FileSizeLimitStopsWrites) {
  struct Case {
    long long limit;
    std::uintmax_t expectedSize;
  };
  // With -1 no limit is set and all 5000 bytes arrive; with 1000 the file stops at 1000. With 0
  // not one byte fits, yet the shell's redirection has already created the file, so file_size
  // below finds it.
  for (const Case& c : {Case{-1, 5000}, Case{1000, 1000}, Case{0, 0}}) {
    SCOPED_TRACE(c.limit);
    TempDir dir;
    RunOptions opts;
    opts.cwd = dir.path;
    opts.fileSizeLimit = c.limit;
    RunResult r = Shell("head -c 5000 /dev/zero > f", opts);
    EXPECT_EQ(fs::file_size(dir.path + "/f"), c.expectedSize);
    // SIGXFSZ is ignored: the write fails and head reports it, no signal.
    EXPECT_EQ(r.exitCode, c.limit < 0 ? 0 : 1) << r.err;
  }
}

TEST(E2eHarnessRun, EnvironmentOverridesAndRemovals) {
  EnvGuard kept("DWV_E2E_KEPT", "parent");
  EnvGuard overridden("DWV_E2E_OVERRIDDEN", "parent");
  EnvGuard removed("DWV_E2E_REMOVED", "parent");
  EnvGuard absent("DWV_E2E_ADDED", nullptr);
  RunOptions opts;
  opts.env = {{"DWV_E2E_OVERRIDDEN", "child"}, {"DWV_E2E_ADDED", "new=value"}};
  opts.unsetEnv = {"DWV_E2E_REMOVED"};
  // env is run directly: a shell in between would build the environment anew and could hide a name
  // that was passed twice.
  RunResult r = RunProgram("env", opts);
  ASSERT_EQ(r.exitCode, 0);
  int duplicates = 0;
  std::map<std::string, std::string> vars = ParseEnv(r.out, &duplicates);
  EXPECT_EQ(duplicates, 0);

  struct Case {
    const char* name;
    const char* expected;  // nullptr: not set
  };
  for (const Case& c : {Case{"DWV_E2E_KEPT", "parent"}, Case{"DWV_E2E_OVERRIDDEN", "child"},
                        Case{"DWV_E2E_REMOVED", nullptr}, Case{"DWV_E2E_ADDED", "new=value"}}) {
    SCOPED_TRACE(c.name);
    auto found = vars.find(c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, vars.end());
    } else {
      // Must be an ASSERT, since the next line dereferences the iterator.
      ASSERT_NE(found, vars.end());
      EXPECT_EQ(found->second, c.expected);
    }
  }
}

TEST(E2eHarnessRun, WorkingDirectoryAndStdoutFile) {
  TempDir dir;
  // An absolute path, because a relative `stdoutFile` would be resolved against this process's
  // directory and not against `cwd`.
  const std::string outFile = dir.path + "/OUT.TXT";
  RunOptions opts;
  opts.cwd = dir.path;
  opts.stdoutFile = outFile;
  RunResult r = Shell("pwd -P; echo to-err >&2", opts);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "to-err\n");
  // pwd -P prints the path with links resolved, so the expected one is made canonical too; the two
  // would differ where the temporary folder lies behind a link.
  EXPECT_EQ(ReadFile(outFile), fs::canonical(dir.path).string() + "\n");

  opts.cwd = dir.path + "/MISSING";
  EXPECT_EQ(Shell("true", opts).exitCode, 127);
}

// A fatal failure in SetUp keeps GoogleTest from running the test body, so without tmux each test
// of this fixture fails with the one line that names the package.
class E2eHarnessTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MissingProgram("tmux"), "");
  }
};

// list-sessions does not start a server by itself, so asking leaves things as they were; it fails
// when nothing listens on the socket.
bool ServerAnswers(const std::string& socket) {
  RunOptions opts;
  opts.args = {"-L", socket, "list-sessions"};
  return RunProgram("tmux", opts).exitCode == 0;
}

TEST_F(E2eHarnessTmux, ScreenRowsAndCursorAfterTheProgramEnded) {
  struct Case {
    const char* printed;
    int cursorRow;
    int cursorCol;
    bool cursorVisible;
  };
  // Row 1 top, row 10 an x in column 20, row 25 the CP437 upper half block as
  // UTF-8 and a word; then the cursor goes to row 5, column 7.
  const std::string screenText = "top\\033[10;20Hx\\033[25;1H\\342\\226\\200 bottom\\033[5;7H";
  // `printed` follows the cursor move, so the second case hides the cursor as the program's last
  // act, and the capture must report it hidden although the position is the same.
  for (const Case& c : {Case{"", 5, 7, true}, Case{"\\033[?25l", 5, 7, false}}) {
    SCOPED_TRACE(c.printed);
    TmuxSession s = StartInTmux({"/bin/sh", "-c", "printf '" + screenText + c.printed + "'"}, "", {});
    ASSERT_FALSE(s.socket.empty());
    ASSERT_EQ(WaitForExit(s, 10000), 0);
    TmuxScreen screen = CaptureScreen(s);
    ASSERT_EQ(screen.rows.size(), 25u);
    EXPECT_EQ(screen.rows[0], "top");
    // Columns count from 1, so an x in column 20 has 19 blanks before it; row 10 is index 9.
    EXPECT_EQ(screen.rows[9], std::string(19, ' ') + "x");
    EXPECT_EQ(screen.rows[24], "\xe2\x96\x80 bottom");
    // Indexes 1, 8, 10 and 23 are rows 2, 9, 11 and 24, the neighbours of the written rows: a
    // screen shifted by one row would show text there.
    for (int row : {1, 8, 10, 23}) EXPECT_EQ(screen.rows[static_cast<std::size_t>(row)], "") << row;
    EXPECT_EQ(screen.cursorRow, c.cursorRow);
    EXPECT_EQ(screen.cursorCol, c.cursorCol);
    EXPECT_EQ(screen.cursorVisible, c.cursorVisible);
  }
}

TEST_F(E2eHarnessTmux, PaneIsExactlyTheAskedSize) {
  struct Case {
    int cols;
    int rows;
  };
  // The second size differs from the defaults of StartInTmux, so arguments that were ignored would
  // show.
  for (const Case& c : {Case{80, 25}, Case{100, 30}}) {
    SCOPED_TRACE(c.cols);
    TmuxSession s = StartInTmux({"stty", "size"}, "", {}, c.cols, c.rows);
    ASSERT_FALSE(s.socket.empty());
    ASSERT_EQ(WaitForExit(s, 10000), 0);
    TmuxScreen screen = CaptureScreen(s);
    ASSERT_EQ(screen.rows.size(), static_cast<std::size_t>(c.rows));
    // stty prints rows before columns: "25 80" for the first case.
    EXPECT_EQ(screen.rows[0], std::to_string(c.rows) + " " + std::to_string(c.cols));
  }
}

TEST_F(E2eHarnessTmux, EnvironmentAndArgumentsArriveExactly) {
  EnvGuard kept("DWV_E2E_KEPT", "parent");
  EnvGuard removed("DWV_E2E_REMOVED", "parent");
  EnvGuard pane("TMUX_PANE", "%99");  // as if the tests ran inside tmux
  TempDir dir;
  // Words that a careless quoting for tmux's shell would change.
  const std::string tricky = "it's a $HOME \"test\" `x` \\ ; #{pane_id} ~";
  // The same tricky text travels as an argument and as a variable's value. "sh" fills $0, so that
  // the text is $1. The results go to files, since the screen would wrap long lines and lose
  // trailing blanks.
  TmuxSession s = StartInTmux(
      {"/bin/sh", "-c", "pwd -P > WHERE.TXT; printf '%s\\n' \"$1\" > ARG.TXT; env > ENV.TXT", "sh", tricky}, dir.path,
      {{"DWV_E2E_ADDED", tricky}}, 80, 25, {"DWV_E2E_REMOVED"});
  ASSERT_FALSE(s.socket.empty());
  ASSERT_EQ(WaitForExit(s, 10000), 0);

  EXPECT_EQ(ReadFile(dir.path + "/WHERE.TXT"), fs::canonical(dir.path).string() + "\n");
  EXPECT_EQ(ReadFile(dir.path + "/ARG.TXT"), tricky + "\n");
  int duplicates = 0;
  std::map<std::string, std::string> vars = ParseEnv(ReadFile(dir.path + "/ENV.TXT"), &duplicates);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(vars["DWV_E2E_KEPT"], "parent");
  EXPECT_EQ(vars["DWV_E2E_ADDED"], tricky);
  EXPECT_TRUE(vars["TERM"] == "tmux-256color" || vars["TERM"] == "screen") << vars["TERM"];
  for (const char* name : {"DWV_E2E_REMOVED", "TMUX", "TMUX_PANE"}) EXPECT_EQ(vars.count(name), 0u) << name;
}

TEST_F(E2eHarnessTmux, ExitStatusOfTheProgram) {
  struct Case {
    const char* script;
    int expected;
  };
  // The sleeping case makes the wait begin while the program still runs; the last one ends by a
  // signal and gives 128 + 15 = 143.
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"sleep 0.2; exit 42", 42},
                        Case{"kill -TERM $$", 128 + SIGTERM}}) {
    SCOPED_TRACE(c.script);
    TmuxSession s = StartInTmux({"/bin/sh", "-c", c.script}, "", {});
    ASSERT_FALSE(s.socket.empty());
    EXPECT_EQ(WaitForExit(s, 10000), c.expected);
  }
  TempDir dir;
  // A missing folder still yields a running server, hence the non-empty socket: the failure shows
  // as the exit status. The unknown program below gives 127 too, but there the script has entered
  // its folder and the start of the program fails.
  TmuxSession s = StartInTmux({"true"}, dir.path + "/MISSING", {});
  ASSERT_FALSE(s.socket.empty());
  EXPECT_EQ(WaitForExit(s, 10000), 127) << "the start script cannot enter the folder";
  TmuxSession unknown = StartInTmux({"/nonexistent/dwv-program"}, "", {});
  ASSERT_FALSE(unknown.socket.empty());
  EXPECT_EQ(WaitForExit(unknown, 10000), 127);
}

TEST_F(E2eHarnessTmux, CtrlCEndsTheProgramBySignal) {
  // exec puts sleep in the shell's place, so the signal ends the program itself. Waiting for
  // "ready" makes sure that the program has started before the key is sent.
  TmuxSession s = StartInTmux({"/bin/sh", "-c", "echo ready; exec sleep 30"}, "", {});
  ASSERT_FALSE(s.socket.empty());
  ASSERT_TRUE(WaitForText(s, "ready", 10000));
  EXPECT_EQ(WaitForExit(s, 100), -1) << "still running";
  SendKeys(s, "C-c");
  EXPECT_EQ(WaitForExit(s, 10000), 128 + SIGINT);
}

TEST_F(E2eHarnessTmux, KeysAndTextOnTheScreen) {
  // The last sleep keeps the program running while the screen is read, so the text is found in a
  // live pane.
  TmuxSession s = StartInTmux({"/bin/sh", "-c", "echo ready; read -r line; echo \"got <$line>\"; sleep 30"}, "", {});
  ASSERT_FALSE(s.socket.empty());
  ASSERT_TRUE(WaitForText(s, "ready", 10000));
  EXPECT_FALSE(WaitForText(s, "got", 200));
  // tmux takes a ";" at the end of an argument as the separator between commands, so this text
  // arrives whole only if SendKeys guards against that.
  SendKeys(s, "a b;");
  SendKeys(s, "Enter");
  ASSERT_TRUE(WaitForText(s, "got <a b;>", 10000));
  // No waiting time is needed: the wait above has already seen the last of the three rows. The
  // middle row is the terminal's echo of the typed text.
  EXPECT_TRUE(WaitForText(s, "ready\na b;\ngot", 0));  // text across rows
}

TEST_F(E2eHarnessTmux, StoppingLeavesNoServerBehind) {
  // Copies that outlive the session, since its own fields are emptied by the move and gone after
  // the block.
  std::string socket, socketPath, scriptDir;
  {
    TmuxSession s = StartInTmux({"sleep", "30"}, "", {});
    ASSERT_FALSE(s.socket.empty());
    socket = s.socket;
    socketPath = s.socketPath;
    scriptDir = s.scriptDir;
    EXPECT_TRUE(ServerAnswers(socket));
    EXPECT_TRUE(Exists(socketPath));

    TmuxSession moved = std::move(s);  // the moved-from session owns nothing
    EXPECT_TRUE(s.socket.empty());
    // Stopping the moved-from session must do nothing: the next line checks that the server, now
    // owned by `moved`, still answers.
    StopTmux(s);
    EXPECT_TRUE(ServerAnswers(socket));
  }  // the destructor of `moved` stops the server
  EXPECT_FALSE(ServerAnswers(socket));
  EXPECT_FALSE(Exists(socketPath));
  EXPECT_FALSE(Exists(scriptDir));

  TmuxSession again = StartInTmux({"sleep", "30"}, "", {});
  ASSERT_FALSE(again.socket.empty());
  EXPECT_NE(again.socket, socket);
  StopTmux(again);
  StopTmux(again);
  EXPECT_TRUE(again.socket.empty());
}

// A test process that ends without stopping its server (a crash, a kill at
// a time-out) leaves no server, program or folder behind for long.
TEST_F(E2eHarnessTmux, ADeadTestProcessTakesItsServerAlong) {
  // The child's session lives in its own copy of memory, so its names come back through a pipe.
  int names[2];
  ASSERT_EQ(::pipe(names), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(names[0]);
    TmuxSession s = StartInTmux({"sleep", "600"}, "", {});
    const std::string line = s.socket + "\n" + s.socketPath + "\n" + s.scriptDir + "\n";
    // The three short lines fit into the pipe's buffer, so the child can write them and exit
    // before the parent reads.
    ssize_t ignored = ::write(names[1], line.data(), line.size());
    (void)ignored;
    ::_exit(0);  // no destructor runs
  }
  ::close(names[1]);
  std::string text;
  char buffer[512];
  // The loop ends when no process holds the write end any more. That is why the parent closed its
  // own copy first; a copy kept open anywhere would leave read waiting.
  for (ssize_t n; (n = ::read(names[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(names[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::istringstream lines(text);
  std::string socket, socketPath, scriptDir;
  std::getline(lines, socket);
  std::getline(lines, socketPath);
  std::getline(lines, scriptDir);
  // A failed start has an empty socket, which makes the first line empty. Stopping here also keeps
  // the checks below from asking tmux about a server without a name.
  ASSERT_FALSE(socket.empty()) << "the child started no server";

  bool gone = false;
  // Up to 150 rounds with pauses of 100 ms, so at least 15 s before giving up. Server, socket file
  // and folder must all be gone in the same round.
  for (int i = 0; i < 150 && !gone; ++i) {
    gone = !ServerAnswers(socket) && !Exists(socketPath) && !Exists(scriptDir);
    if (!gone) ::usleep(100000);
  }
  EXPECT_TRUE(gone);
  // Asked again one by one, so that a failure tells which of the three was left.
  EXPECT_FALSE(ServerAnswers(socket));
  EXPECT_FALSE(Exists(socketPath));
  EXPECT_FALSE(Exists(scriptDir));
  // Reached after a failure because the checks above are EXPECTs, which let the test go on.
  if (!gone) {  // leave nothing behind even so
    RunOptions kill;
    kill.args = {"-L", socket, "kill-server"};
    RunProgram("tmux", kill);
    ::unlink(socketPath.c_str());
    fs::remove_all(scriptDir);
  }
}

}  // namespace
}  // namespace dwv::e2e
