#include "e2e/harness.h"

#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "folders/folder_tree.h"
#include "support/poll_until.h"

extern char** environ;

namespace dwv::e2e {
namespace {

using testsupport::TempBase;

using Clock = std::chrono::steady_clock;

// A child that has ended keeps its pipes open through a grandchild for at most
// this long before the reader gives up on them.
constexpr auto kOrphanPipeGrace = std::chrono::seconds(2);
constexpr int kTmuxCommandTimeoutMs = 15000;
constexpr int kPollIntervalMs = 20;
// Written by a tmux pane's start script when the program has ended.
constexpr const char* kStatusFile = "status";

std::string NameOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

// This process's environment with `env` added or overriding, then the names
// in `unset` removed.
std::vector<std::string> ComposeEnvironment(const EnvList& env, const std::vector<std::string>& unset) {
  std::set<std::string> replaced(unset.begin(), unset.end());
  for (const auto& [name, value] : env) replaced.insert(name);
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string assignment = *entry;
    if (replaced.count(NameOf(assignment)) == 0) result.push_back(std::move(assignment));
  }
  const std::set<std::string> removed(unset.begin(), unset.end());
  for (const auto& [name, value] : env) {
    if (removed.count(name) != 0) continue;
    // A name given twice keeps its last value. (A structured binding is
    // named through a reference: clang 14 captures none in a lambda.)
    const std::string& given = name;
    std::erase_if(result, [&given](const std::string& a) { return NameOf(a) == given; });
    result.push_back(name + "=" + value);
  }
  return result;
}

std::vector<char*> PointerList(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Writes a fixed message to standard error from the forked child, where only
// async-signal-safe calls may be made.
void ChildMessage(const char* first, const char* second) {
  for (const char* part : {first, second, "\n"}) {
    ssize_t ignored = ::write(STDERR_FILENO, part, std::strlen(part));
    (void)ignored;
  }
}

[[noreturn]] void ChildFail(const char* what, const char* detail) {
  ChildMessage(what, detail);
  ::_exit(127);
}

// Runs in the forked child: sets up the session, descriptors, limits and
// signals, then execs. Never returns.
[[noreturn]] void ExecChild(const std::string& path, char* const* argv, char* const* envp, const RunOptions& opts,
                            int outWrite, int errWrite) {
  if (::setsid() < 0) ChildFail("setsid failed", "");
  if (::dup2(errWrite, STDERR_FILENO) < 0) ::_exit(127);
  int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0) ChildFail("cannot open /dev/null", "");
  if (!opts.stdoutFile.empty()) {
    int file = ::open(opts.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) ChildFail("cannot create ", opts.stdoutFile.c_str());
  } else if (::dup2(outWrite, STDOUT_FILENO) < 0) {
    ::_exit(127);
  }
  if (::close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  }
  if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ChildFail("cannot enter ", opts.cwd.c_str());

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);  // fails harmlessly for some
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (opts.fileSizeLimit >= 0) {
    struct rlimit limit {};
    limit.rlim_cur = static_cast<rlim_t>(opts.fileSizeLimit);
    limit.rlim_max = static_cast<rlim_t>(opts.fileSizeLimit);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFail("setrlimit failed", "");
    ::signal(SIGXFSZ, SIG_IGN);
  }
  ::execve(path.c_str(), argv, envp);
  ChildFail("cannot execute ", path.c_str());
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Sleeps one poll interval.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs)); }

// Quotes a word for the POSIX shell: inside single quotes every character
// stands for itself; a single quote is written as '\''.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::ostringstream name;
  name << prefix << ::getpid() << "-" << counter++ << "-" << std::hex << random();
  return name.str();
}

// The terminal type the pane's program gets: tmux's own entry when the
// terminfo database has it.
std::string PaneTerm() {
  for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo", "/usr/lib/terminfo"}) {
    if (::access((std::string(dir) + "/t/tmux-256color").c_str(), R_OK) == 0) return "tmux-256color";
  }
  return "screen";
}

// Runs one tmux client command against the session's server.
RunResult Tmux(const std::string& socket, std::vector<std::string> args) {
  RunOptions opts;
  opts.args = {"-u", "-L", socket, "-f", "/dev/null"};
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  opts.unsetEnv = {"TMUX", "TMUX_PANE"};
  opts.timeoutMs = kTmuxCommandTimeoutMs;
  return RunProgram(FindProgram("tmux"), opts);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A send-keys argument that ends in ";" would end the tmux command; "\;"
// stands for a literal one.
std::string EscapeTrailingSemicolon(const std::string& keys) {
  if (keys.empty() || keys.back() != ';') return keys;
  return keys.substr(0, keys.size() - 1) + "\\;";
}

}  // namespace

std::string BinaryPath(const std::string& name) { return std::string(DWV_BINARY_DIR) + "/" + name; }

std::string SourcePath(const std::string& rel) { return std::string(DWV_SOURCE_DIR) + "/" + rel; }

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* pathVar = std::getenv("PATH");
  std::istringstream dirs(pathVar != nullptr ? pathVar : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

std::string PackageOfProgram(const std::string& name) {
  // The programs whose package has another name.
  static const std::map<std::string, std::string> kPackages = {
      {"7zz", "7zip"},         {"chattr", "e2fsprogs"}, {"fallocate", "util-linux"}, {"jlha", "jlha-utils"},
      {"lsar", "unar"},        {"setpriv", "util-linux"}, {"setsid", "util-linux"}, {"unshare", "util-linux"},
      {"unzipsfx", "unzip"},   {"cat", "coreutils"},    {"env", "coreutils"},       {"sleep", "coreutils"},
      {"stty", "coreutils"},   {"true", "coreutils"},   {"yes", "coreutils"},       {"sh", "dash"}};
  const auto known = kPackages.find(name);
  return known != kPackages.end() ? known->second : name;
}

std::string MissingProgram(const std::string& name) {
  if (!FindProgram(name).empty()) return "";
  return name + " is not installed (scripts/setup installs the package " + PackageOfProgram(name) + ")";
}

void SetFileDate(const std::string& path, int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult RunProgram(const std::string& exe, const RunOptions& opts) {
  RunResult result;
  std::string path = FindProgram(exe);
  if (path.empty()) path = exe;  // exec fails in the child: exit code 127

  // Everything the child needs is built before fork.
  std::vector<std::string> argvStrings = {exe};
  argvStrings.insert(argvStrings.end(), opts.args.begin(), opts.args.end());
  std::vector<std::string> envStrings = ComposeEnvironment(opts.env, opts.unsetEnv);
  std::vector<char*> argv = PointerList(argvStrings);
  std::vector<char*> envp = PointerList(envStrings);

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (::pipe2(errPipe, O_CLOEXEC) != 0 || (opts.stdoutFile.empty() && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
    return result;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
    return result;
  }
  if (pid == 0) ExecChild(path, argv.data(), envp.data(), opts, outPipe[1], errPipe[1]);

  if (outPipe[1] >= 0) ::close(outPipe[1]);
  ::close(errPipe[1]);

  struct Stream {
    int fd;
    std::string* sink;
  };
  std::vector<Stream> open;
  if (outPipe[0] >= 0) open.push_back({outPipe[0], &result.out});
  open.push_back({errPipe[0], &result.err});

  const auto deadline = Clock::now() + std::chrono::milliseconds(opts.timeoutMs);
  bool reaped = false;
  int status = 0;
  Clock::time_point reapedAt;
  while (!reaped || !open.empty()) {
    if (!reaped) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno == ECHILD)) {
        reaped = true;
        reapedAt = Clock::now();
        if (done < 0) status = -1;
      }
    }
    const auto now = Clock::now();
    if (!reaped && !result.timedOut && now >= deadline) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    if (reaped && !open.empty() && now - reapedAt >= kOrphanPipeGrace) {
      ::kill(-pid, SIGKILL);  // a grandchild still in the child's process group
      for (const Stream& s : open) ::close(s.fd);
      open.clear();
      break;
    }
    if (open.empty()) {
      if (!reaped) Pause();
      continue;
    }
    std::vector<pollfd> fds;
    for (const Stream& s : open) fds.push_back({s.fd, POLLIN, 0});
    int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), kPollIntervalMs);
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    if (ready <= 0) continue;
    std::vector<Stream> still;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        still.push_back(open[i]);
        continue;
      }
      char buffer[65536];
      ssize_t got = ::read(open[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        open[i].sink->append(buffer, static_cast<std::size_t>(got));
        still.push_back(open[i]);
      } else if (got < 0 && errno == EINTR) {
        still.push_back(open[i]);
      } else {
        ::close(open[i].fd);
      }
    }
    open = std::move(still);
  }
  for (const Stream& s : open) ::close(s.fd);
  if (!reaped) {
    ::waitpid(pid, &status, 0);
  }
  result.exitCode = status < 0 ? -1 : ExitCodeOf(status);
  return result;
}

TmuxSession::TmuxSession(TmuxSession&& other) noexcept
    : socket(std::move(other.socket)),
      socketPath(std::move(other.socketPath)),
      pane(std::move(other.pane)),
      scriptDir(std::move(other.scriptDir)) {
  other.socket.clear();
  other.socketPath.clear();
  other.pane.clear();
  other.scriptDir.clear();
}

TmuxSession& TmuxSession::operator=(TmuxSession&& other) noexcept {
  if (this != &other) {
    StopTmux(*this);
    socket = std::move(other.socket);
    socketPath = std::move(other.socketPath);
    pane = std::move(other.pane);
    scriptDir = std::move(other.scriptDir);
    other.socket.clear();
    other.socketPath.clear();
    other.pane.clear();
    other.scriptDir.clear();
  }
  return *this;
}

TmuxSession::~TmuxSession() { StopTmux(*this); }

TmuxSession StartInTmux(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env, int cols,
                        int rows, const std::vector<std::string>& unsetEnv) {
  TmuxSession session;
  if (argv.empty()) {
    ADD_FAILURE() << "StartInTmux needs a program";
    return session;
  }
  if (const std::string missing = MissingProgram("tmux"); !missing.empty()) {
    ADD_FAILURE() << missing;
    return session;
  }

  // The pane's environment: this process's, less what belongs to the terminal
  // the tests run in, with tmux's terminal type, then the caller's changes.
  EnvList paneEnv = {{"TERM", PaneTerm()}};
  paneEnv.insert(paneEnv.end(), env.begin(), env.end());
  std::vector<std::string> paneUnset = {"TMUX", "TMUX_PANE", "COLUMNS", "LINES"};
  paneUnset.insert(paneUnset.end(), unsetEnv.begin(), unsetEnv.end());
  std::vector<std::string> assignments = ComposeEnvironment(paneEnv, paneUnset);

  char cwdBuffer[4096];
  std::string dir = cwd;
  if (dir.empty() && ::getcwd(cwdBuffer, sizeof cwdBuffer) != nullptr) dir = cwdBuffer;

  std::string scriptPattern = TempBase() + "/dwv-tmux-XXXXXX";
  if (::mkdtemp(scriptPattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << scriptPattern << ": " << std::strerror(errno);
    return session;
  }
  session.scriptDir = scriptPattern;
  // The start script runs the program as its child (not with exec) and then
  // holds the pane: once the pane's own process has ended, tmux 3.3 turns the
  // cursor off, so the final cursor could no longer be read. The program
  // shares the script's process group, the terminal's foreground group, so
  // Ctrl-C reaches it; the script catches SIGINT and SIGQUIT (caught signals
  // are reset to the default in the program) and goes on after it.
  //
  // Beside it a watchdog waits, with its output and hang-ups shut out, for
  // this process to end; when it has ended without stopping the server (a
  // crash, a kill at a time-out), the watchdog stops the server and removes
  // its socket and the script's folder, so nothing is left running.
  session.socket = UniqueName("dwv-e2e-");
  const std::string tmuxProgram = FindProgram("tmux");
  std::string envProgram = FindProgram("env");
  std::string sleepProgram = ShellQuote(FindProgram("sleep").empty() ? "/bin/sleep" : FindProgram("sleep"));
  std::string script = "(trap '' HUP\nwhile kill -0 " + std::to_string(::getpid()) + " 2>/dev/null; do " +
                       sleepProgram + " 1; done\nrm -rf " + ShellQuote(session.scriptDir) + "\n" +
                       ShellQuote(tmuxProgram) + " -L " + ShellQuote(session.socket) +
                       " kill-server\nrm -f \"${TMUX%%,*}\") </dev/null >/dev/null 2>&1 &\n";
  script += "cd " + ShellQuote(dir) + " || exit 127\ntrap : INT QUIT\n";
  script += ShellQuote(envProgram.empty() ? "/usr/bin/env" : envProgram) + " -i";
  for (const std::string& assignment : assignments) script += " " + ShellQuote(assignment);
  for (const std::string& word : argv) script += " " + ShellQuote(word);
  script += "\necho $? > " + ShellQuote(session.scriptDir + "/" + kStatusFile) + "\n";
  script += "exec " + sleepProgram + " 2147483647\n";
  const std::string scriptPath = session.scriptDir + "/start.sh";
  WriteFile(scriptPath, script);

  // Where tmux puts the socket; replaced by what the server reports.
  const char* tmuxTmp = std::getenv("TMUX_TMPDIR");
  session.socketPath = std::string(tmuxTmp != nullptr && *tmuxTmp != '\0' ? tmuxTmp : "/tmp") + "/tmux-" +
                       std::to_string(::getuid()) + "/" + session.socket;
  const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
  // remain-on-exit keeps the pane when the start script itself ends (a
  // missing folder); it must be set before the pane starts. An empty
  // remain-on-exit-format keeps tmux from scrolling the screen up to print
  // "Pane is dead" (-q: tmux before 3.3 has no such option). window-size can
  // only be set once a session exists (tmux 3.3 exits when it is set on an
  // empty server).
  RunResult started = Tmux(session.socket,
                           {"start-server", ";",                                     //
                            "set-option", "-g", "remain-on-exit", "on", ";",         //
                            "set-option", "-gq", "remain-on-exit-format", "", ";",   //
                            "set-option", "-g", "status", "off", ";",                //
                            "set-option", "-g", "default-terminal", PaneTerm(), ";",  //
                            "set-option", "-g", "default-shell", "/bin/sh", ";",     //
                            "set-option", "-g", "default-size", size, ";",           //
                            "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-P", "-F",
                            "#{pane_id} #{socket_path}", "exec /bin/sh " + ShellQuote(scriptPath), ";",  //
                            "set-option", "-gw", "window-size", "manual"});
  const std::vector<std::string> lines = SplitLines(started.out);
  const std::string::size_type blank = lines.empty() ? std::string::npos : lines[0].find(' ');
  if (started.exitCode != 0 || blank == std::string::npos) {
    ADD_FAILURE() << "tmux did not start (exit " << started.exitCode << "): " << started.err;
    StopTmux(session);
    return session;
  }
  session.pane = lines[0].substr(0, blank);
  session.socketPath = lines[0].substr(blank + 1);

  RunResult shown = Tmux(session.socket, {"display-message", "-p", "-t", session.pane,
                                          "#{window_width}x#{window_height} #{pane_width}x#{pane_height}"});
  if (shown.out != size + " " + size + "\n") {
    ADD_FAILURE() << "tmux pane is " << shown.out << ", not " << size;
  }
  return session;
}

TmuxScreen CaptureScreen(const TmuxSession& session) {
  TmuxScreen screen;
  if (session.socket.empty()) {
    ADD_FAILURE() << "CaptureScreen without a tmux session";
    return screen;
  }
  // Both in one client command, so that they show the same moment.
  RunResult captured =
      Tmux(session.socket, {"capture-pane", "-p", "-t", session.pane, ";", "display-message", "-p", "-t", session.pane,
                            "#{cursor_x} #{cursor_y} #{cursor_flag} #{pane_height}"});
  std::vector<std::string> lines = SplitLines(captured.out);
  int x = 0, y = 0, flag = 0, height = 0;
  if (captured.exitCode != 0 || lines.empty() ||
      std::sscanf(lines.back().c_str(), "%d %d %d %d", &x, &y, &flag, &height) != 4) {
    ADD_FAILURE() << "tmux capture failed (exit " << captured.exitCode << "): " << captured.err;
    return screen;
  }
  lines.pop_back();
  lines.resize(static_cast<std::size_t>(height));
  for (std::string& row : lines) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
  }
  screen.rows = std::move(lines);
  screen.cursorRow = y + 1;
  screen.cursorCol = x + 1;
  screen.cursorVisible = flag != 0;
  return screen;
}

std::string TmuxCommand(const TmuxSession& session, const std::vector<std::string>& args) {
  if (session.socket.empty()) {
    ADD_FAILURE() << "tmux command without a tmux session";
    return {};
  }
  const RunResult r = Tmux(session.socket, args);
  if (r.exitCode != 0) {
    ADD_FAILURE() << "tmux " << (args.empty() ? "" : args.front()) << " failed (exit " << r.exitCode << "): " << r.err;
    return {};
  }
  return r.out;
}

std::string PaneTty(const TmuxSession& session) {
  std::string tty = TmuxCommand(session, {"display-message", "-p", "-t", session.pane, "#{pane_tty}"});
  tty = tty.substr(0, tty.find('\n'));
  if (tty.empty()) ADD_FAILURE() << "the pane has no terminal";
  return tty;
}

std::string CommandOutput(const std::string& exe, const std::vector<std::string>& args) {
  RunOptions opts;
  opts.args = args;
  opts.timeoutMs = kTmuxCommandTimeoutMs;
  const RunResult r = RunProgram(exe, opts);
  if (r.exitCode != 0) {
    ADD_FAILURE() << exe << " failed (exit " << r.exitCode << "): " << r.err;
    return {};
  }
  return r.out;
}

TmuxScreen FinalScreen(const TmuxSession& session, int timeoutMs) {
  TmuxScreen screen;
  testsupport::PollUntil(
      [&] {
        screen = CaptureScreen(session);
        return screen.cursorVisible;
      },
      timeoutMs, 100);
  return screen;
}

bool WaitForText(const TmuxSession& session, std::string_view text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    TmuxScreen screen = CaptureScreen(session);
    if (screen.rows.empty()) return false;
    std::string joined;
    for (const std::string& row : screen.rows) joined += row + "\n";
    if (joined.find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    Pause();
  }
}

void SendKeys(const TmuxSession& session, const std::string& keys) {
  RunResult sent = Tmux(session.socket, {"send-keys", "-t", session.pane, EscapeTrailingSemicolon(keys)});
  if (sent.exitCode != 0) ADD_FAILURE() << "tmux send-keys " << keys << ": " << sent.err;
}

int WaitForExit(const TmuxSession& session, int timeoutMs) {
  if (session.socket.empty()) {
    ADD_FAILURE() << "WaitForExit without a tmux session";
    return -1;
  }
  const std::string statusPath = session.scriptDir + "/" + kStatusFile;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    std::ifstream statusFile(statusPath);
    std::string status;
    if (statusFile && std::getline(statusFile, status) && !statusFile.eof()) return std::atoi(status.c_str());

    // The start script itself has ended: tmux gives its exit code in
    // #{pane_dead_status}, or, when a signal ended it, the signal number in
    // #{pane_dead_signal} with #{pane_dead_status} empty.
    RunResult shown = Tmux(session.socket, {"display-message", "-p", "-t", session.pane,
                                            "#{pane_dead}|#{pane_dead_status}|#{pane_dead_signal}"});
    if (shown.exitCode != 0) {
      ADD_FAILURE() << "tmux display-message: " << shown.err;
      return -1;
    }
    std::vector<std::string> fields;
    std::istringstream line(shown.out.substr(0, shown.out.find('\n')));
    for (std::string field; std::getline(line, field, '|');) fields.push_back(field);
    fields.resize(3);
    if (fields[0] == "1") {
      if (!fields[1].empty()) return std::atoi(fields[1].c_str());
      if (!fields[2].empty()) return 128 + std::atoi(fields[2].c_str());
      // The pane's output has ended but tmux has no status yet. tmux 3.3 can
      // miss the SIGCHLD of a pane and leave it a zombie; the end of any other
      // child of the server makes it collect every ended child.
      Tmux(session.socket, {"run-shell", "true"});
    }
    if (Clock::now() >= deadline) return -1;
    Pause();
  }
}

void StopTmux(TmuxSession& session) {
  if (!session.socket.empty()) {
    // The pane's process group (start script, program, the sleep that holds
    // the pane) is killed first, in case something in it ignores the hangup
    // that kill-server sends.
    RunResult shown = Tmux(session.socket, {"display-message", "-p", "-t", session.pane, "#{pane_dead} #{pane_pid}"});
    int dead = 1, panePid = 0;
    if (shown.exitCode == 0 && std::sscanf(shown.out.c_str(), "%d %d", &dead, &panePid) == 2 && dead == 0 &&
        panePid > 1) {
      ::kill(-panePid, SIGKILL);
      ::kill(panePid, SIGKILL);
    }
    Tmux(session.socket, {"kill-server"});
    if (!session.socketPath.empty()) ::unlink(session.socketPath.c_str());
  }
  if (!session.scriptDir.empty()) RemoveFolderTree(AT_FDCWD, session.scriptDir.c_str());
  session.socket.clear();
  session.socketPath.clear();
  session.pane.clear();
  session.scriptDir.clear();
}

std::string ConfinementShortfall() {
  static const std::string shortfall = [] {
    TempDir place;
    const std::string work = place.path + "/WORK";
    std::filesystem::create_directory(work);
    std::filesystem::copy_file(SourcePath("examples/files/BOTHDESC.ZIP"), place.path + "/BOTHDESC.ZIP");
    RunOptions o;
    o.args = {"/C", "pkunzip -o ..\\BOTHDESC.ZIP FILE_ID.DIZ"};
    o.cwd = work;
    o.env = {{"DWV_RUN_LOG", place.path + "/run.log"}};
    RunProgram(BinaryPath("dwvcmd"), o);
    const std::string log = ReadFile(place.path + "/run.log");
    // The interpreter's own notes come first, each ending in "; ".
    std::string notes;
    for (std::size_t at = 0; log.compare(at, 8, "dwvcmd: ") == 0;) {
      const std::size_t end = log.find("; ", at);
      if (end == std::string::npos) break;
      notes += log.substr(at, end + 2 - at);
      at = end + 2;
    }
    return notes;
  }();
  return shortfall;
}

void OpenToCommandIds(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  for (const std::string& path : paths)
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace dwv::e2e
