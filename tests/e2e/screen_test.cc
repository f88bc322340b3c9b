// dirweave on a real terminal: tmux at 80x25, the screen read back with
// capture-pane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/screen_rows.h"
#include "support/poll_until.h"
#include "support/process_probe.h"

namespace dwv::e2e {
namespace {


std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

struct Finished {
  TmuxScreen screen;
  int exitCode;
};

// Runs to the end; the screen is read once `lastText` has arrived.
Finished RunToEnd(const std::vector<std::string>& args, const std::string& cwd, std::string_view lastText,
                  int cols = 80, int rows = 25) {
  std::vector<std::string> argv = {BinaryPath("dirweave")};
  argv.insert(argv.end(), args.begin(), args.end());
  TmuxSession session = StartInTmux(argv, cwd, {}, cols, rows);
  Finished f;
  f.exitCode = WaitForExit(session, 30000);
  EXPECT_TRUE(WaitForText(session, lastText, 10000)) << lastText;
  f.screen = FinalScreen(session);
  StopTmux(session);
  return f;
}

void MakeArea(const std::string& dir, int files) {
  mkdir(dir.c_str(), 0755);
  for (int i = 0; i < files; ++i) WriteFile(dir + "/FILE" + std::to_string(i) + ".ZIP", "data");
}

TEST(Screen, BannerAndHelpScreenThenTheCursorComesBack) {
  TempDir tmp;
  const Finished f = RunToEnd({}, tmp.path, "This help screen.");
  EXPECT_EQ(f.exitCode, 0);
  ASSERT_EQ(f.screen.rows.size(), 25u);
  EXPECT_EQ(Trimmed(f.screen.rows[0]), "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).");
  EXPECT_NE(Trimmed(f.screen.rows[1]), "");
  EXPECT_EQ(Trimmed(f.screen.rows[2]), "");
  for (int i = 0; i < 14; ++i) EXPECT_EQ(Trimmed(f.screen.rows[3 + i]), kHelpLines[i]) << "row " << 4 + i;
  EXPECT_TRUE(f.screen.cursorVisible);
  EXPECT_EQ(f.screen.cursorRow, 18);
  EXPECT_EQ(f.screen.cursorCol, 1);
}

TEST(Screen, InvalidOptionLineComesBeforeTheHelp) {
  TempDir tmp;
  const Finished f = RunToEnd({"/x", "/?"}, tmp.path, "This help screen.");
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(Trimmed(f.screen.rows[3]), "/x is an invalid option.");
  EXPECT_EQ(Trimmed(f.screen.rows[4]), "");
  EXPECT_EQ(Trimmed(f.screen.rows[5]), kHelpLines[0]);
  EXPECT_EQ(Trimmed(f.screen.rows[2]), "");
}

TEST(Screen, ListingWithIgnoredDescriptionsUsesRowsFourToTwentyFive) {
  TempDir tmp;
  MakeArea(tmp.path + "/area", 25);
  const Finished f = RunToEnd({"/d" + tmp.path + "/area", "/fFILES.LST", "/i"}, tmp.path, "Done!");
  EXPECT_EQ(f.exitCode, 0);
  const auto& rows = f.screen.rows;
  EXPECT_EQ(rows[2], SeparatorRow());
  // 25 progress lines, an empty line and Done! scrolled through the 22-row
  // window: the last rows show the end of the list.
  EXPECT_EQ(Trimmed(rows[3]), "Processing FILE14.ZIP...Finished!");
  EXPECT_EQ(Trimmed(rows[15]), "Processing FILE3.ZIP...Finished!");
  EXPECT_EQ(Trimmed(rows[22]), "");
  EXPECT_EQ(Trimmed(rows[23]), "Done!");
  EXPECT_EQ(Trimmed(rows[24]), "");
  EXPECT_TRUE(f.screen.cursorVisible);
  EXPECT_EQ(f.screen.cursorRow, 25);
}

// With descriptions imported, the archivers print in the command window
// (rows 4-15) and only there: the banner, both separators and the progress
// window stay as the program drew them.
TEST(Screen, ListingWithDescriptionsShowsTheArchiversInTheCommandWindow) {
  TempDir tmp;
  MakeArea(tmp.path + "/area", 2);
  const Finished f = RunToEnd({"/d" + tmp.path + "/area", "/fFILES.LST"}, tmp.path, "Done!");
  EXPECT_EQ(f.exitCode, 0);
  const auto& rows = f.screen.rows;
  EXPECT_EQ(Trimmed(rows[0]), "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).");
  EXPECT_EQ(rows[2], SeparatorRow());
  std::string window;
  for (int r = 3; r < 15; ++r) window += rows[r] + "\n";
  for (const char* name : {"FILE0.ZIP", "FILE1.ZIP"}) {
    const std::size_t at = window.find(std::string("PKUNZIP: ") + "/");
    EXPECT_NE(at, std::string::npos) << window;
    EXPECT_NE(window.find(std::string(name) + ": not an archive that can be read"), std::string::npos) << window;
  }
  EXPECT_EQ(rows[15], SeparatorRow());
  EXPECT_EQ(Trimmed(rows[16]), "Processing FILE0.ZIP...Finished!");
  EXPECT_EQ(Trimmed(rows[17]), "Processing FILE1.ZIP...Finished!");
  EXPECT_EQ(Trimmed(rows[18]), "");
  EXPECT_EQ(Trimmed(rows[19]), "Done!");
  EXPECT_EQ(f.screen.cursorRow, 21);
}

// The run ends with the cursor on row 25: on 24 rows the screen shows rows
// 2-25, so the newest output stays in view.
TEST(Screen, ShorterTerminalKeepsTheCursorRowInView) {
  TempDir tmp;
  MakeArea(tmp.path + "/area", 25);
  const Finished f = RunToEnd({"/d" + tmp.path + "/area", "/fFILES.LST", "/i"}, tmp.path, "Done!", 80, 24);
  EXPECT_EQ(f.exitCode, 0);
  const auto& rows = f.screen.rows;
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[1], SeparatorRow());
  EXPECT_EQ(Trimmed(rows[2]), "Processing FILE14.ZIP...Finished!");
  EXPECT_EQ(Trimmed(rows[22]), "Done!");
  EXPECT_EQ(Trimmed(rows[23]), "");
  EXPECT_EQ(f.screen.cursorRow, 24);
  EXPECT_EQ(f.screen.cursorCol, 1);
}

// The directory file as a pipe that the test reads: a program listing to
// its standard output (an empty /f) into it gets no further than the pipe
// holds until the test reads on, so it can be held in the middle of its run
// however fast it lists.
struct ListingPipe {
  std::string path;
  int fd = -1;
  std::string taken;  // what the test has read

  explicit ListingPipe(const std::string& dir) : path(dir + "/LIST.FIFO") {
    if (::mkfifo(path.c_str(), 0600) == 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~ListingPipe() {
    if (fd >= 0) ::close(fd);
  }
  ListingPipe(const ListingPipe&) = delete;
  ListingPipe& operator=(const ListingPipe&) = delete;

  // Reads what is there, waiting up to timeoutMs for something; false at
  // the end (the writer closed) or when nothing came.
  bool ReadSome(int timeoutMs) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    taken.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Reads until the writer has closed its end.
  void ReadToEnd() {
    for (int idle = 0; idle < 300;) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) == 0) {
        ++idle;
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) return;
      if (n > 0) taken.append(buffer, static_cast<std::size_t>(n));
    }
    ADD_FAILURE() << "the listing pipe was never closed";
  }
  // No room left for another write of the directory file's buffer.
  bool Full() const {
    int waiting = 0;
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && capacity > 0 && waiting > capacity - 4096;
  }
};

std::string ProcField(int pid, const std::string& file) {
  return testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/" + file);
}

char ProcessState(int pid) {
  const std::string stat = ProcField(pid, "stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

using testsupport::PollUntil;

// Starts dirweave in tmux listing `area` to its standard output, which is
// `pipe`; its pid (the shell execs it) is written to pid.txt and its exit
// code to code.txt. Returns once the pipe is full and the program waits in
// its write to it: in the middle of the run, in no child.
TmuxSession StartHeldInAPipe(const std::string& dir, const std::string& area, bool ignore, ListingPipe& pipe,
                             int& pid) {
  // The outer shell outlives Ctrl-C to write the exit code down.
  const std::string script = "trap : INT; /bin/sh -c 'echo $$ > pid.txt; exec \"$0\" \"$@\" > LIST.FIFO' '" +
                             BinaryPath("dirweave") + "' '/d" + area + "' /f" + (ignore ? " /i" : "") +
                             "; echo $? > code.txt";
  TmuxSession session = StartInTmux({"/bin/sh", "-c", script}, dir, {});
  pid = 0;
  EXPECT_TRUE(pipe.ReadSome(20000)) << "no listing came";
  pid = std::atoi(ReadFile(dir + "/pid.txt").c_str());
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(PollUntil(
      [&] {
        if (!pipe.Full()) return false;
        // Asleep in the pipe's write or in the wait for room before it, as
        // the kernel reports it ("0" is a process that runs: it may be
        // about to start an archiver).
        const std::string wchan = ProcField(pid, "wchan");
        return wchan.find("pipe_write") != std::string::npos || wchan.find("poll") != std::string::npos;
      },
      20000))
      << "the program is not held in its write";
  return session;
}

constexpr std::size_t kEntry = 12 + 9 + 2 + 8 + 2 + 36 + 2;

// Ctrl-C in the middle of a long run: "^C" right after the last output,
// exit code 255, a directory file of complete entries and no scratch
// directory left behind, with and without description import. The program
// is held in the middle of its run by the pipe its listing goes to, and
// stopped while the key is pressed, so the key always finds it mid-run.
TEST(Screen, CtrlCEndsALongRunCleanly) {
  for (const bool ignore : {true, false}) {
    SCOPED_TRACE(ignore ? "/i" : "import on");
    TempDir tmp;
    MakeArea(tmp.path + "/area", 20000);
    ListingPipe pipe(tmp.path);
    ASSERT_GE(pipe.fd, 0);
    int pid = 0;
    TmuxSession session = StartHeldInAPipe(tmp.path, tmp.path + "/area", ignore, pipe, pid);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(PollUntil([&] { return ProcessState(pid) == 'T'; }, 10000));
    SendKeys(session, "C-c");
    // The key has become a signal waiting for the stopped program.
    ASSERT_TRUE(PollUntil(
        [&] {
          const std::string status = ProcField(pid, "status");
          for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
            const std::size_t at = status.find(field);
            if (at != std::string::npos && (std::stoull(status.substr(at + 9, 16), nullptr, 16) & (1ull << (SIGINT - 1))) != 0)
              return true;
          }
          return false;
        },
        10000));
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    pipe.ReadToEnd();
    const int code = WaitForExit(session, 30000);
    EXPECT_TRUE(WaitForText(session, "^C", 10000));
    const TmuxScreen screen = FinalScreen(session);
    StopTmux(session);
    EXPECT_EQ(code, 0) << "the script records the program's exit code";
    EXPECT_EQ(ReadFile(tmp.path + "/code.txt"), "255\n");
    bool caretC = false;
    for (const auto& row : screen.rows) {
      const std::string text = Trimmed(row);
      caretC = caretC || (text.size() >= 2 && text.substr(text.size() - 2) == "^C");
    }
    EXPECT_TRUE(caretC);
    EXPECT_TRUE(screen.cursorVisible);

    EXPECT_GT(pipe.taken.size(), 0u);
    EXPECT_LT(pipe.taken.size(), 10000 * kEntry);
    EXPECT_EQ(pipe.taken.size() % kEntry, 0u);
    struct stat st;
    EXPECT_NE(stat((tmp.path + "/DWVTEMP").c_str(), &st), 0);
  }
}

// An area of `count` files with no archive type: descriptions stay on (the
// progress window has its separator above it), but no archiver runs, whose
// start would paint the screen.
void MakeUntypedArea(const std::string& area, int count) {
  ASSERT_EQ(mkdir(area.c_str(), 0755), 0);
  for (int i = 0; i < count; ++i) WriteFile(area + "/F" + std::to_string(i) + ".TXT", "data");
}

// Starts dirweave in tmux listing `area` to its standard output, which is
// `pipe`, held open by the test and never read; its exit code goes to
// code.txt. Returns once the program is held in the directory file's write
// to the full pipe, with its pid in `pid` (0 when it never got there).
TmuxSession StartHeldUnread(const std::string& dir, const std::string& area, const EnvList& env, ListingPipe& pipe,
                            int& pid) {
  const std::string script = "/bin/sh -c 'echo $$ > pid.txt; exec \"$0\" \"$@\" > LIST.FIFO' '" +
                             BinaryPath("dirweave") + "' '/d" + area + "' /f; echo $? > code.txt";
  TmuxSession session = StartInTmux({"/bin/sh", "-c", script}, dir, env);
  int started = 0;
  const bool held = PollUntil(
      [&] {
        if (!pipe.Full()) return false;
        if (started == 0) started = std::atoi(ReadFile(dir + "/pid.txt").c_str());
        const std::string wchan = ProcField(started, "wchan");
        return wchan.find("pipe_write") != std::string::npos || wchan.find("poll") != std::string::npos;
      },
      20000);
  EXPECT_TRUE(held) << "the program is not held in its write";
  pid = held ? started : 0;
  return session;
}

// The pane once tmux has drawn all it was sent: two captures in a row the
// same.
TmuxScreen SettledScreen(const TmuxSession& session) {
  TmuxScreen screen = CaptureScreen(session);
  EXPECT_TRUE(PollUntil(
      [&] {
        const TmuxScreen again = CaptureScreen(session);
        const bool same = again.rows == screen.rows;
        screen = again;
        return same;
      },
      5000, 200));
  return screen;
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}

// The listing's standard output is a pipe that is not read: the run is held
// in the directory file's write, and the terminal shows everything the
// program wrote before it (the banner, both separators, the progress lines
// up to the file in hand), not the last frame the pacing happened to paint.
// Then the reader goes away: the write fails with run-time error 101, whose
// report the dead pipe cannot take, so it is in the progress window and in
// the run log. The program's own screen dump at its ending is what it
// wrote: the held pane is that screen before the report's line.
TEST(Screen, APipeThatIsNotReadHoldsNoWriteOffTheScreen) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeUntypedArea(area, 3000);
  ListingPipe pipe(tmp.path);
  ASSERT_GE(pipe.fd, 0);
  const std::string log = tmp.path + "/run.log";
  const std::string dump = tmp.path + "/dump.txt";
  int pid = 0;
  TmuxSession session =
      StartHeldUnread(tmp.path, area, {{"DWV_RUN_LOG", log}, {"DWV_SCREEN_DUMP", dump}}, pipe, pid);
  ASSERT_GT(pid, 0);

  const TmuxScreen held = SettledScreen(session);
  ASSERT_EQ(held.rows.size(), 25u);
  const std::string heldText = Joined(held.rows);
  EXPECT_EQ(held.rows[0], "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).") << heldText;
  EXPECT_EQ(held.rows[2], SeparatorRow()) << heldText;
  EXPECT_EQ(held.rows[15], SeparatorRow()) << heldText;
  for (int r = 16; r < 24; ++r) {
    EXPECT_EQ(held.rows[r].rfind("Processing F", 0), 0u) << "row " << r + 1 << "\n" << heldText;
    EXPECT_NE(held.rows[r].find(".TXT...Finished!"), std::string::npos) << "row " << r + 1 << "\n" << heldText;
  }

  // The reader goes: the held write fails.
  ::close(pipe.fd);
  pipe.fd = -1;
  EXPECT_EQ(WaitForExit(session, 30000), 0);
  EXPECT_TRUE(WaitForText(session, "Runtime error 101 at ", 10000));
  const TmuxScreen final = FinalScreen(session);
  StopTmux(session);
  EXPECT_EQ(ReadFile(tmp.path + "/code.txt"), "101\n");

  std::vector<std::string> dumped;
  std::istringstream in(ReadFile(dump));
  for (std::string line; std::getline(in, line);) dumped.push_back(line);
  ASSERT_EQ(dumped.size(), 25u);
  ASSERT_EQ(final.rows.size(), 25u);
  for (std::size_t r = 0; r < 25; ++r) EXPECT_EQ(Trimmed(final.rows[r]), dumped[r]) << "row " << r + 1;
  const std::string logged = ReadFile(log);
  const std::string logTail = logged.substr(logged.size() - std::min<std::size_t>(logged.size(), 300));
  EXPECT_NE(logged.find("Runtime error 101 at "), std::string::npos) << logTail;
  std::size_t report = 0;
  for (std::size_t r = 16; r < 25 && report == 0; ++r) {
    if (dumped[r].rfind("Runtime error 101 at ", 0) == 0) report = r;
  }
  ASSERT_GT(report, 16u) << "no report in the progress window\n" << Joined(dumped);
  EXPECT_EQ(dumped[report].size(), std::string("Runtime error 101 at 0000:0000.").size()) << dumped[report];
  // Above the report, the screen the run was held on, scrolled up: its last
  // row is the file in hand, whose entry the write was taking.
  const std::string& inHand = dumped[report - 1];
  EXPECT_TRUE(inHand.rfind("Processing F", 0) == 0 && inHand.size() > 19 &&
              inHand.compare(inHand.size() - 7, 7, ".TXT...") == 0)
      << inHand;
  for (std::size_t r = 0; r < 16; ++r) EXPECT_EQ(held.rows[r], dumped[r]) << "row " << r + 1;
  for (std::size_t up = 0; up < report - 16; ++up)
    EXPECT_EQ(held.rows[24 - up], dumped[report - 1 - up]) << "held row " << 25 - up << "\n" << heldText;
  EXPECT_NE(logged.find(dumped[report] + "\n"), std::string::npos) << logTail;
}

// A run held in the directory file's write keeps the terminal painted while
// it waits: stopped by Ctrl-Z there, its screen wiped meanwhile (as a shell
// would draw over it), it repaints the whole screen once continued, though
// the pipe is still full and the write still waits.
TEST(Screen, ARunHeldInItsWriteRepaintsAfterCtrlZ) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeUntypedArea(area, 3000);
  ListingPipe pipe(tmp.path);
  ASSERT_GE(pipe.fd, 0);
  int pid = 0;
  TmuxSession session = StartHeldUnread(tmp.path, area, {}, pipe, pid);
  ASSERT_GT(pid, 0);
  const TmuxScreen held = SettledScreen(session);
  ASSERT_EQ(held.rows.size(), 25u);
  ASSERT_EQ(held.rows[0], "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).");

  SendKeys(session, "C-z");
  ASSERT_TRUE(PollUntil([&] { return ProcessState(pid) == 'T'; }, 5000));
  const std::string tty = PaneTty(session);
  ASSERT_FALSE(tty.empty());
  {
    const int fd = ::open(tty.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string wipe = "\033[H\033[2J";
    EXPECT_EQ(::write(fd, wipe.data(), wipe.size()), static_cast<ssize_t>(wipe.size()));
    ::close(fd);
  }
  EXPECT_TRUE(PollUntil([&] { return Joined(CaptureScreen(session).rows).find("DIRWEAVE") == std::string::npos; },
                        5000));

  ASSERT_EQ(kill(-getpgid(pid), SIGCONT), 0);
  EXPECT_TRUE(WaitForText(session, "DIRWEAVE v.1.2", 5000));
  const TmuxScreen repainted = SettledScreen(session);
  EXPECT_EQ(Joined(repainted.rows), Joined(held.rows));
  // Still held: nothing has been read from the pipe.
  EXPECT_TRUE(pipe.Full());
  EXPECT_NE(ProcessState(pid), 'T');
  StopTmux(session);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// SIGTERM and SIGHUP end the run as Ctrl-Break does; SIGQUIT ends it at
// once. Either way the terminal gets its own mode and its cursor back: the
// shell that started the program finds echo and line editing on again.
TEST(Screen, SignalsEndTheRunAndGiveTheTerminalBack) {
  struct Case {
    int sig;
    const char* name;
    const char* exitCode;
    bool likeBreak;
  };
  for (const Case c : {Case{SIGTERM, "SIGTERM", "255\n", true}, Case{SIGHUP, "SIGHUP", "255\n", true},
                       Case{SIGQUIT, "SIGQUIT", "131\n", false}}) {
    const int sig = c.sig;
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string area = tmp.path + "/area";
    MakeArea(area, 20000);
    // The program takes over the pid that the inner shell writes down.
    const std::string script = "/bin/sh -c 'echo $$ > pid.txt; exec \"$0\" \"$@\"' '" + BinaryPath("dirweave") +
                               "' '/d" + area + "' /fFILES.LST; echo $? > code.txt; stty -a > stty.txt";
    TmuxSession session = StartInTmux({"/bin/sh", "-c", script}, tmp.path, {});
    ASSERT_TRUE(WaitForText(session, "Processing FILE1", 20000));
    const int pid = std::atoi(ReadFile(tmp.path + "/pid.txt").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_EQ(WaitForExit(session, 30000), 0) << "stty.txt is complete once the script has ended";
    if (c.likeBreak) {
      EXPECT_TRUE(WaitForText(session, "^C", 10000));
    }
    const TmuxScreen screen = FinalScreen(session);
    StopTmux(session);
    EXPECT_TRUE(screen.cursorVisible);

    EXPECT_EQ(ReadFile(tmp.path + "/code.txt"), c.exitCode);
    const std::string stty = ReadFile(tmp.path + "/stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    if (!c.likeBreak) continue;
    bool caretC = false;
    for (const auto& row : screen.rows) caretC = caretC || Trimmed(row).find("^C") != std::string::npos;
    EXPECT_TRUE(caretC);

    const std::string list = ReadFile(tmp.path + "/FILES.LST");
    EXPECT_EQ(list.size() % (12 + 9 + 2 + 8 + 2 + 36 + 2), 0u);
    EXPECT_FALSE(IsFile(tmp.path + "/DWVTEMP"));
    struct stat st;
    EXPECT_NE(stat((tmp.path + "/DWVTEMP").c_str(), &st), 0);
  }
}

// The terminal shows exactly the program's own screen, also when the
// directory file is standard output and that is the terminal: the entry
// lines then go through the screen as DOS prints to its console, instead of
// bypassing the picture the display keeps of the terminal.
TEST(Screen, TheTerminalShowsExactlyTheProgramsScreen) {
  for (const bool toTerminal : {false, true}) {
    SCOPED_TRACE(toTerminal ? "/f to the terminal" : "/f to a file");
    TempDir tmp;
    MakeArea(tmp.path + "/area", 30);
    const std::string dump = tmp.path + "/dump.txt";
    std::vector<std::string> argv = {BinaryPath("dirweave"), "/d" + tmp.path + "/area",
                                     toTerminal ? "/f" : "/fFILES.LST", "/i"};
    TmuxSession session = StartInTmux(argv, tmp.path, {{"DWV_SCREEN_DUMP", dump}});
    EXPECT_EQ(WaitForExit(session, 30000), 0);
    ASSERT_TRUE(WaitForText(session, "Done!", 10000));
    const TmuxScreen screen = FinalScreen(session);
    StopTmux(session);
    std::vector<std::string> dumped;
    std::istringstream in(ReadFile(dump));
    for (std::string line; std::getline(in, line);) dumped.push_back(Trimmed(line));
    ASSERT_EQ(dumped.size(), 25u);
    for (std::size_t r = 0; r < 25; ++r) EXPECT_EQ(Trimmed(screen.rows[r]), dumped[r]) << "row " << r + 1;
    bool entrySeen = false;
    for (const auto& row : dumped) entrySeen = entrySeen || row.find("Description is unknown") != std::string::npos;
    EXPECT_EQ(entrySeen, toTerminal);
  }
}

// Ctrl-Z hands the terminal back to the shell (echo and line editing on, the
// cursor shown) while the program is stopped; once continued it takes the
// terminal again, repaints and finishes the listing. The key is pressed
// while the pipe of its listing holds the program in the middle of its run.
TEST(Screen, CtrlZSuspendsAndTheRunGoesOnAfterContinue) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  MakeArea(area, 20000);
  ListingPipe pipe(tmp.path);
  ASSERT_GE(pipe.fd, 0);
  int pid = 0;
  TmuxSession session = StartHeldInAPipe(tmp.path, area, true, pipe, pid);
  ASSERT_GT(pid, 0);
  SendKeys(session, "C-z");

  // Stopped: state T in /proc, and the pane's terminal back in its own mode.
  ASSERT_TRUE(PollUntil([&] { return ProcessState(pid) == 'T'; }, 5000));
  const std::string tty = PaneTty(session);
  ASSERT_FALSE(tty.empty());
  const std::string stty = CommandOutput("stty", {"-a", "-F", tty});
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
  EXPECT_TRUE(CaptureScreen(session).cursorVisible);
  const std::size_t listedWhileStopped = pipe.taken.size();

  ASSERT_EQ(kill(-getpgid(pid), SIGCONT), 0);
  pipe.ReadToEnd();
  EXPECT_EQ(WaitForExit(session, 60000), 0);
  ASSERT_TRUE(WaitForText(session, "Done!", 10000));
  const TmuxScreen screen = FinalScreen(session);
  StopTmux(session);
  EXPECT_EQ(ReadFile(tmp.path + "/code.txt"), "0\n");
  EXPECT_EQ(screen.rows[0], "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).");
  EXPECT_EQ(screen.rows[2], SeparatorRow());
  EXPECT_EQ(Trimmed(screen.rows[23]), "Done!");
  // FILE0 .. FILE9999 have DOS names; FILE10000 and on are not listed.
  EXPECT_EQ(pipe.taken.size(), 10000 * kEntry);
  EXPECT_LT(listedWhileStopped, 10000 * kEntry);
}

}  // namespace
}  // namespace dwv::e2e
