#pragma once
// Helpers for whole-program tests: paths of the build and the sources,
// running a program headless with its output captured, and running one in a
// private tmux server at a fixed size to read its screen.
// Failures of the helpers themselves are reported as GoogleTest failures.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace dwv::e2e {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The build folder (DWV_BINARY_DIR) or the source tree (DWV_SOURCE_DIR) joined
// with a name or relative path.
std::string BinaryPath(const std::string& name);
std::string SourcePath(const std::string& rel);

// The path of an executable found on this process's PATH ("" when there is
// none); a name holding "/" is returned as it is.
std::string FindProgram(const std::string& name);

// "" when the program `name` is on PATH, else the line that says so and
// names the Debian package scripts/setup installs it from. A test that needs
// a program fails without it (ASSERT_EQ(MissingProgram("arj"), "")): a
// missing package is put right by scripts/setup, never a reason to skip.
std::string MissingProgram(const std::string& name);
// The Debian package a program comes from (its own name for most).
std::string PackageOfProgram(const std::string& name);

// The temporary folder of a test (support/temp_dir.h).
using testsupport::TempDir;

// Whole-file writes and reads, bytes as they are. WriteFile creates or
// truncates the file (not its folders); ReadFile of a file that cannot be
// read gives "" and a test failure.
void WriteFile(const std::string& path, std::string_view bytes);
// Sets a file's modification (and access) time to noon, local time, of that
// day; a failure is a test failure.
void SetFileDate(const std::string& path, int year, int month, int day);
std::string ReadFile(const std::string& path);
// The lines of a text, each without its line end (LF or CR LF).
std::vector<std::string> TextLines(const std::string& text);

// How RunProgram runs a program. `args` follow the program name (argv[0] is
// the program as given). `env` adds or overrides variables of this process's
// environment, then `unsetEnv` removes names. An empty `cwd` keeps this process's
// current directory. A non-empty `stdoutFile` (relative to this process's
// current directory) receives standard output instead of RunResult::out.
// `fileSizeLimit` >= 0 sets RLIMIT_FSIZE for the child with SIGXFSZ ignored,
// so a write past it fails with EFBIG. After `timeoutMs` the child's process
// group is killed with SIGKILL.
struct RunOptions {
  std::vector<std::string> args;
  std::string cwd;
  EnvList env;
  std::vector<std::string> unsetEnv;
  std::string stdoutFile;
  long long fileSizeLimit = -1;
  int timeoutMs = 60000;
};

// The child's exit status (128 + the signal number when a signal ended it;
// 127 when it could not be started), what it wrote to standard output (unless
// sent to a file) and standard error, and whether the time-out killed it.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Runs `exe` (a path, or a name looked up on PATH) with fork and exec in a new
// session, so it has no controlling terminal; standard input is /dev/null,
// signal dispositions and mask are the defaults, no other descriptor is
// inherited. Standard output and error are read through pipes as they come
// (no deadlock however much the child writes). Returns when the child has
// ended and its pipes are closed; pipes that a left-behind grandchild holds
// open are given up 2 s after the child ended.
RunResult RunProgram(const std::string& exe, const RunOptions& opts);

// What of a command's confinement this machine cannot put in force, as the
// run log says it ("dwvcmd: not in force: ...; "), "" when all of it is:
// found once by running dwvcmd on a sample archive. A chroot whose root is
// no mount of its own, for one, cannot have the read-only view. A test that
// compares a run log's lines with those of a fully confined command, or
// tries what the confinement refuses, skips on such a machine with this as
// its reason (SKIP_WITHOUT_FULL_CONFINEMENT).
std::string ConfinementShortfall();

// Opens each of `paths` (the folders on the way to a stand-in tool, and the
// tool) to be read and entered by anyone: a root run's commands run as an
// id of their own, which must reach and run the stand-in.
void OpenToCommandIds(const std::vector<std::string>& paths);

#define SKIP_WITHOUT_FULL_CONFINEMENT()                                                         \
  do {                                                                                         \
    if (const std::string shortfall = ::dwv::e2e::ConfinementShortfall(); !shortfall.empty()) \
      GTEST_SKIP() << "this machine cannot confine a command fully: " << shortfall;            \
  } while (false)

// The visible screen of a tmux pane: one string per row (always as many as
// the pane has rows), UTF-8, with trailing blanks stripped; the cursor
// 1-based; whether the program left the cursor visible.
struct TmuxScreen {
  std::vector<std::string> rows;
  int cursorRow = 0;
  int cursorCol = 0;
  bool cursorVisible = false;
};

// A private tmux server (tmux -L socket -f /dev/null) running one pane.
// Move-only; the destructor stops the server, so a failed test leaves none;
// a server whose test process died without stopping it stops itself.
struct TmuxSession {
  std::string socket;      // server name given to -L; empty when none runs
  std::string socketPath;  // the server's socket file, removed when stopped
  std::string pane;        // pane id, the target of every command
  std::string scriptDir;   // the pane's start script and exit status; removed when stopped
  TmuxSession() = default;
  TmuxSession(TmuxSession&& other) noexcept;
  TmuxSession& operator=(TmuxSession&& other) noexcept;
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  ~TmuxSession();
};

// Starts argv in a new tmux server on a pane of exactly cols x rows (no status
// line, window-size manual), in `cwd` (empty: this process's current
// directory). The program's environment is exactly this process's one,
// without TMUX, TMUX_PANE, COLUMNS and LINES, with TERM=tmux-256color (screen
// where that terminfo entry is missing), then `env` added or overriding and
// `unsetEnv` removed: the pane runs a start script (in scriptDir, since an
// environment can be too long for a tmux command) that runs the program
// through `env -i`, so tmux adds nothing. The script waits for the program,
// records its exit status and then holds the pane open, so the final screen
// and cursor stay as the program left them (tmux turns the cursor off in a
// pane whose process has ended; remain-on-exit is on for a script that fails).
// The program is in the terminal's foreground process group: Ctrl-C reaches
// it. On failure the session has an empty socket.
TmuxSession StartInTmux(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env,
                        int cols = 80, int rows = 25, const std::vector<std::string>& unsetEnv = {});

// capture-pane -p of the pane plus its cursor (#{cursor_x}, #{cursor_y},
// #{cursor_flag}), taken in one tmux command; readable while the program runs
// and after it ended.
TmuxScreen CaptureScreen(const TmuxSession& session);

// The screen once the program's last bytes have been drawn: every ending of
// the program shows the cursor again with them, and tmux may still be drawing
// what the program wrote when its exit is seen. The pane is read until the
// cursor is visible, for at most `timeoutMs`; the last capture then.
TmuxScreen FinalScreen(const TmuxSession& session, int timeoutMs = 5000);

// Polls the screen until `text` appears in it (rows joined with "\n", so a
// text with "\n" may span rows); false when timeoutMs passes first.
bool WaitForText(const TmuxSession& session, std::string_view text, int timeoutMs);

// tmux send-keys with one argument: a key name such as "C-c" or "Enter", or
// else literal text.
void SendKeys(const TmuxSession& session, const std::string& keys);

// Waits until the program in the pane has ended and returns its exit status,
// 128 + the signal number when a signal ended it (as the shell reports it:
// Ctrl-C gives 130); -1 when timeoutMs passes first. When the start script
// itself ended (its folder was missing: 127), the status is tmux's: the exit
// code in #{pane_dead_status}, or, for a signal, #{pane_dead_status} empty and
// the signal number in #{pane_dead_signal}.
int WaitForExit(const TmuxSession& session, int timeoutMs);

// Runs a tmux client command (`args`, such as {"pipe-pane", "-O", "-t",
// pane, ...}) against the session's server and returns its standard output;
// "" and a test failure when it fails.
std::string TmuxCommand(const TmuxSession& session, const std::vector<std::string>& args);

// The terminal device of the session's pane (#{pane_tty}), without a line
// end; "" and a test failure when there is none.
std::string PaneTty(const TmuxSession& session);

// The standard output of `exe` run with `args` as RunProgram runs it (no
// shell); "" and a test failure when it does not end with status 0.
std::string CommandOutput(const std::string& exe, const std::vector<std::string>& args);

// Kills the session's server (with the program, if it still runs) and removes
// its socket file. Safe to call twice.
void StopTmux(TmuxSession& session);

}  // namespace dwv::e2e
