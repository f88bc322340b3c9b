#include "dos/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "codepage/host_codepage.h"
#include "dos/dos_error.h"
#include "dos/dos_output.h"
#include "dos/dos_path.h"
#include "dos/interrupts.h"
#include "dos/kept_exec.h"
#include "pc/display.h"
#include "runlog/run_log.h"
#include "server/command_server.h"
#include "server/session_spawn.h"

extern char** environ;

namespace dwv {

namespace {

// How long the output of an ended child is still read when its pseudo-
// terminal does not report its end (something else holds it open).
constexpr long long kDrainMs = 2000;
// For the first milliseconds of a command its output is left in its pseudo-
// terminal, to be read when it ends or when they are over: most commands end
// within them, and output read as it comes wakes the program for every
// chunk (through the terminal's flush worker, mostly on another processor).
// Less than a frame (33 ms), so the window shows the same.
constexpr long long kOutputQuietMs = kChildOutputQuietMs;
constexpr std::size_t kChunk = 4096;
constexpr int kChunksAtOnce = 16;
// The wake pipe, the server's socket, the output, the channel, and the
// commands run ahead (output, channel and socket each).
constexpr std::size_t kPollCapacity = 4 + 3 * kAheadGroupSlots;

bool gPipeNoted = false;

// The DOS code of a failed start. A file that exists but cannot be started
// for want of its loader is no program DOS could load either.
std::uint16_t LoadError(int error, const std::string& host) {
  switch (error) {
    case ENOENT: {
      struct stat st {};
      return ::stat(host.c_str(), &st) == 0 ? kDosBadFormat : kDosFileNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case ENOEXEC:
    case ELIBBAD:
      return kDosBadFormat;
    case ENOMEM:
    case EAGAIN:
      return kDosNotEnoughMemory;
    case E2BIG:
      return kDosBadEnvironment;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    default:
      return kDosAccessDenied;  // EACCES, EPERM, EISDIR, ETXTBSY, ...
  }
}

// The child's pseudo-terminal: output post-processing with ONLCR only (tabs
// stay tabs, CR stays CR), no echo, the console's size.
bool OpenConsolePty(DosConsoleSize console, UniqueFd& master, UniqueFd& slave) {
  struct winsize size {};
  size.ws_col = console.columns;
  size.ws_row = console.rows;
  int sides[2] = {-1, -1};
  if (::openpty(&sides[0], &sides[1], nullptr, nullptr, &size) != 0) return false;
  master.Reset(sides[0]);
  slave.Reset(sides[1]);
  struct termios mode {};
  if (::tcgetattr(slave.Get(), &mode) == 0) {
    mode.c_oflag = OPOST | ONLCR;
    mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    ::tcsetattr(slave.Get(), TCSANOW, &mode);
  }
  ::fcntl(master.Get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave.Get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(master.Get(), F_SETFL, ::fcntl(master.Get(), F_GETFL) | O_NONBLOCK);
  return true;
}

// Each slot's pseudo-terminal, kept open on both sides between its
// commands.
struct SlotPty {
  UniqueFd master;
  UniqueFd slave;
};
SlotPty gSlotPty[kCommandServerSlots];

// The mode a command's terminal starts with (what OpenConsolePty sets), and
// output flow on.
void ResetPtyMode(int slave) {
  struct termios mode {};
  if (::tcgetattr(slave, &mode) == 0) {
    mode.c_oflag = OPOST | ONLCR;
    mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    ::tcsetattr(slave, TCSANOW, &mode);
  }
  ::tcflow(slave, TCOON);
}

// The slot's terminal for the next command: the kept one reset, or a new
// one kept from now on. `master` gets a copy of the master side; `slave` is
// the slot's own (the caller does not close it).
bool SlotConsolePty(int slot, DosConsoleSize console, UniqueFd& master, int& slave) {
  SlotPty& pty = gSlotPty[slot];
  if (!pty.master) {
    if (!OpenConsolePty(console, pty.master, pty.slave)) return false;
  } else {
    struct winsize size {};
    size.ws_col = console.columns;
    size.ws_row = console.rows;
    ::ioctl(pty.slave.Get(), TIOCSWINSZ, &size);
    ResetPtyMode(pty.slave.Get());
  }
  master.Reset(::fcntl(pty.master.Get(), F_DUPFD_CLOEXEC, 0));
  slave = pty.slave.Get();
  return master.Valid();
}

// The marker written behind a command's output: bytes no ONLCR changes,
// with a number no command can guess.
std::string NewMarker() {
  std::uint64_t number = 0;
  const UniqueFd random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!random || ::read(random.Get(), &number, sizeof number) != static_cast<ssize_t>(sizeof number))
    number = static_cast<std::uint64_t>(ChildNowMs()) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(::getpid());
  char text[40];
  std::snprintf(text, sizeof text, "\x1b[dwv-end-%016llx]", static_cast<unsigned long long>(number));
  return text;
}

// Where no pseudo-terminal can be had (a chroot without /dev/pts, a
// container, a service with private devices), the child writes into a pipe
// instead; the parent then does the pty's ONLCR itself, so the window shows
// the same.
bool OpenOutputPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);
  return true;
}

// A command's standard input: the null device, or where there is none (a
// chroot without it) a pipe that is at its end already. Never the program's
// own standard input, which may be the sysop's terminal.
UniqueFd OpenEmptyInput() {
  UniqueFd input(::open("/dev/null", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (input) return input;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const UniqueFd writeEnd(ends[1]);  // closed at once: the read end is at its end
  return UniqueFd(ends[0]);
}

// Spawns the program in a session of its own, in `folder` (-1: the current
// one), with the empty input as its standard input, the slave side as its
// standard output and error and the run log's channel `words` (when there is
// one) at kRunLogChannelFd, holding no other descriptor of the program's; 0
// or the errno of the failed start.
int SpawnChild(const std::string& host, std::vector<char*>& argv, char* const* environment, int input, int slave,
               int words, int folder, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  if (words >= 0) posix_spawn_file_actions_adddup2(&actions, words, kRunLogChannelFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
  if (folder >= 0) posix_spawn_file_actions_addfchdir_np(&actions, folder);
#else
  if (folder >= 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOSYS;
  }
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // A descriptor the program was started with and left inheritable (one of
  // the sysop's terminal, say) is closed too.
  posix_spawn_file_actions_addclosefrom_np(&actions, words >= 0 ? kRunLogChannelFd + 1 : 3);
#endif
  posix_spawnattr_t attributes;
  InitSessionSpawnAttributes(attributes);
  const int spawned = ::posix_spawn(&pid, host.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

void EmptyWakePipe(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// The poll timeout: the next frame or `leftMs` (-1: no limit), the sooner.
int PollTimeout(long long leftMs) {
  int timeout = DisplayMsUntilFrame();
  if (leftMs >= 0) {
    if (leftMs > 1000000) leftMs = 1000000;
    if (timeout < 0 || leftMs < timeout) timeout = static_cast<int>(leftMs);
  }
  return timeout;
}

long long Sooner(long long a, long long b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

void HandToVector(void*, const char* bytes, std::size_t size, bool piped) {
  HandOnChildOutput(bytes, size, piped);
  DisplayPaintIfDue();
}

}  // namespace

long long ChildNowMs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void NotePipedOutput() {
  if (gPipeNoted) return;
  gPipeNoted = true;
  RunLogAppend("no pseudo-terminal can be opened, archiver output comes through a pipe; ");
}

std::string ChildHostProgram(std::string_view program) {
  std::string resolved;
  if (DosResolvePath(program, resolved) != kDosOk) return {};
  return Cp437ToHost(resolved);
}

namespace {

// The program last resolved from a path that does not depend on the current
// folder, and the file it was: the same path names the same program while
// that file is still there (one stat instead of a walk of every component).
struct ResolvedProgram {
  std::string program;
  std::string host;
  dev_t device = 0;
  ino_t inode = 0;
};
ResolvedProgram gLastProgram;

bool AbsoluteDosPath(std::string_view program) {
  return !program.empty() && (program[0] == '\\' || program[0] == '/' || (program.size() >= 2 && program[1] == ':'));
}

std::uint16_t ResolveProgram(std::string_view program, std::string& host) {
  struct stat st {};
  if (AbsoluteDosPath(program) && program == gLastProgram.program && ::stat(gLastProgram.host.c_str(), &st) == 0 &&
      st.st_dev == gLastProgram.device && st.st_ino == gLastProgram.inode) {
    host = gLastProgram.host;
    return kDosOk;
  }
  std::string resolved;
  if (const std::uint16_t result = DosResolvePath(program, resolved); result != kDosOk) return result;
  host = Cp437ToHost(resolved);
  if (AbsoluteDosPath(program) && ::stat(host.c_str(), &st) == 0) {
    gLastProgram = ResolvedProgram{std::string(program), host, st.st_dev, st.st_ino};
  }
  return kDosOk;
}

}  // namespace

std::uint16_t StartChildRun(const ChildStart& start, ChildRun& child) {
  if (const std::uint16_t result = ResolveProgram(start.program, child.host); result != kDosOk) return result;
  const std::string argument = Cp437ToHost(start.tail);
  std::vector<char*> argv{const_cast<char*>(child.host.c_str())};
  if (!start.tail.empty()) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  UniqueFd slave;
  int slaveFd = -1;
  const bool serves = CommandServerServes(child.host, start.slot);
  if (start.reusePty && serves && start.slot > 0 && start.slot < kCommandServerSlots &&
      SlotConsolePty(start.slot, start.console, child.master, slaveFd)) {
    child.reusedSlot = start.slot;
  } else if (!OpenConsolePty(start.console, child.master, slave)) {
    if (errno == EMFILE || errno == ENFILE) return kDosTooManyOpenFiles;
    if (!OpenOutputPipe(child.master, slave))
      return errno == EMFILE || errno == ENFILE ? kDosTooManyOpenFiles : kDosNotEnoughMemory;
    child.piped = true;
  }
  if (slaveFd < 0) slaveFd = slave.Get();
  child.startMs = ChildNowMs();
  child.stoppedAtStartNs = TotalStoppedNs();
  // The channel's write end is moved to its number by the spawn, so it must
  // not already be that number.
  UniqueFd words;
  if (start.words >= 0) words.Reset(::fcntl(start.words, F_DUPFD_CLOEXEC, kRunLogChannelFd + 1));
  // The environment as the host holds it, less the run log's name.
  std::vector<char*> environment = RunLogCommandEnvironment(environ, words.Valid());
  int error = 0;
  bool started = false;
  // The interpreter that comes with the program is forked from its command
  // server; any other program, or any command the server cannot take, is
  // spawned.
  bool exchanged = start.exchange && (!serves || !CommandServerStartTaken());
  if (exchanged) ExchangeVectorSet();
  const ServedStart served =
      serves ? CommandServerRun(child.host, start.tail.empty() ? nullptr : argument.c_str(),
                                {slaveFd, words.Get(), environment.data(), start.folder}, start.processors,
                                child.pid, error, start.slot, !start.noStartWait)
             : ServedStart::kUnavailable;
  if (served == ServedStart::kRunning || served == ServedStart::kRequested) {
    child.slot = start.slot;
    child.requested = served == ServedStart::kRequested;
    started = true;
  } else if (served == ServedStart::kUnavailable) {
    if (start.exchange && !exchanged) {
      exchanged = true;
      ExchangeVectorSet();
    }
    const UniqueFd input = OpenEmptyInput();
    error = input ? SpawnChild(child.host, argv, environment.data(), input.Get(), slaveFd, words.Get(),
                               start.folder, child.pid)
                  : EMFILE;
    started = error == 0;
  }
  if (exchanged) ExchangeVectorSet();
  // Only the child holds the slave side and the channel now.
  if (!started) {
    child.master.Reset();
    return LoadError(error, child.host);
  }
  return kDosOk;
}

void HandOnChildOutput(const char* bytes, std::size_t size, bool piped) {
  std::uint16_t ax = 0;
  if (!piped) {
    // A DOS write counts at most 0xFFFF bytes, and the output a command
    // ran ahead kept can be more: it goes in parts, as live output comes.
    while (size > 0) {
      const std::size_t part = size < kChunk ? size : kChunk;
      DosGetOutputVector().writeHandle(1, bytes, static_cast<std::uint16_t>(part), ax);
      bytes += part;
      size -= part;
    }
    return;
  }
  char translated[2 * kChunk];
  while (size > 0) {
    const std::size_t part = size < kChunk ? size : kChunk;
    std::size_t used = 0;
    for (std::size_t i = 0; i < part; ++i) {
      if (bytes[i] == '\n') translated[used++] = '\r';
      translated[used++] = bytes[i];
    }
    DosGetOutputVector().writeHandle(1, translated, static_cast<std::uint16_t>(used), ax);
    bytes += part;
    size -= part;
  }
}

namespace {

// Hands on what was read before the marker; false once the marker is read.
bool TakeBeforeMarker(ChildRun& child, const char* bytes, std::size_t size, ChildOutputTaker take, void* context) {
  child.held.append(bytes, size);
  const std::size_t at = child.held.find(child.marker);
  if (at != std::string::npos) {
    if (at > 0) take(context, child.held.data(), at, child.piped);
    child.held.clear();
    return false;
  }
  const std::size_t keep = child.marker.size() - 1;
  if (child.held.size() > keep) {
    const std::size_t give = child.held.size() - keep;
    take(context, child.held.data(), give, child.piped);
    child.held.erase(0, give);
  }
  return true;
}

}  // namespace

void EndOfOutputAfterEnd(ChildRun& child) {
  if (child.reusedSlot < 0 || MarkOutputEnd(child)) return;
  // No marker could follow it: what is there now is all it said, and the
  // terminal is not used again.
  ReadChildOutput(child, kChunksAtOnce, HandToVector, nullptr);
  child.outputOpen = false;
  DropSlotPty(child.reusedSlot);
}

bool MarkOutputEnd(ChildRun& child) {
  if (child.reusedSlot < 0 || !child.marker.empty()) return true;
  SlotPty& pty = gSlotPty[child.reusedSlot];
  if (!pty.slave) return false;
  // Its terminal is put back first, so the marker comes through unchanged.
  ResetPtyMode(pty.slave.Get());
  child.marker = NewMarker();
  struct pollfd room = {pty.slave.Get(), POLLOUT, 0};
  if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return false;
  return ::write(pty.slave.Get(), child.marker.data(), child.marker.size()) ==
         static_cast<ssize_t>(child.marker.size());
}

void DropSlotPty(int slot) {
  if (slot <= 0 || slot >= kCommandServerSlots) return;
  gSlotPty[slot].master.Reset();
  gSlotPty[slot].slave.Reset();
}

void DropSlotPtys() {
  for (int slot = 1; slot < kCommandServerSlots; ++slot) DropSlotPty(slot);
}

bool ReadChildOutput(ChildRun& child, int chunks, ChildOutputTaker take, void* context) {
  char buffer[kChunk];
  for (int taken = 0; taken < chunks;) {
    const ssize_t got = ::read(child.master.Get(), buffer, sizeof buffer);
    if (got > 0) {
      ++taken;
      if (!child.marker.empty()) {
        if (!TakeBeforeMarker(child, buffer, static_cast<std::size_t>(got), take, context)) return false;
        continue;
      }
      take(context, buffer, static_cast<std::size_t>(got), child.piped);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    return false;  // EIO (or end of file): no writer is left
  }
  return true;
}

std::uint16_t ChildRunStartHeard(ChildRun& child, int timeoutMs) {
  if (!child.requested) return kDosOk;
  int error = 0;
  pid_t pid = -1;
  switch (CommandServerStarted(child.slot, timeoutMs, pid, error)) {
    case ServedStart::kRequested:
      return kDosStartPending;
    case ServedStart::kRunning:
      child.requested = false;
      child.pid = pid;
      return kDosOk;
    case ServedStart::kNotStarted:
      child.requested = false;
      child.ended = true;
      child.master.Reset();
      return LoadError(error, child.host);
    default:
      // The server is gone, and what it started with it.
      child.requested = false;
      child.ended = true;
      child.master.Reset();
      return kDosNotEnoughMemory;
  }
}

bool ChildRunEnded(ChildRun& child, bool holdSignals) {
  if (child.ended) return true;
  if (child.requested || child.pid <= 0) return false;
  if (child.slot >= 0) {
    child.ended = CommandServerChildEnded(child.slot, holdSignals);
  } else {
    siginfo_t info{};
    child.ended = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == child.pid;
  }
  return child.ended;
}

long long EnforceChildLimit(ChildRun& child, long long now, bool endAsked) {
  if (child.pid <= 0) return -1;  // no group to signal (yet)
  const long long deadline = child.startMs + DosCommandTimeoutMs() + (TotalStoppedNs() - child.stoppedAtStartNs) / 1000000;
  if (child.termAtMs < 0 && (endAsked || now >= deadline)) {
    child.timedOut = !endAsked;
    ::kill(-child.pid, SIGTERM);
    ::kill(-child.pid, SIGCONT);
    child.termAtMs = now;
  }
  if (child.termAtMs >= 0 && !child.killed && now >= child.termAtMs + kChildGraceMs) {
    ::kill(-child.pid, SIGKILL);
    child.killed = true;
  }
  if (child.termAtMs < 0) return deadline;
  return child.killed ? -1 : child.termAtMs + kChildGraceMs;
}

void DrainChildOutput(ChildRun& child) {
  const long long drainEnd = ChildNowMs() + kDrainMs;
  while (child.outputOpen) {
    child.outputOpen = ReadChildOutput(child, kChunksAtOnce, HandToVector, nullptr);
    const long long now = ChildNowMs();
    if (!child.outputOpen || now >= drainEnd) break;
    struct pollfd fd = {child.master.Get(), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(drainEnd - now));
  }
  // Its marker did not come: what was held back for it was the command's.
  if (!child.held.empty()) {
    HandToVector(nullptr, child.held.data(), child.held.size(), child.piped);
    child.held.clear();
  }
  DisplayPaintIfDue();
}

void WaitForChildRun(ChildRun& child, int wakeRead) {
  // The command's words for the run log are read as its output is, so that
  // one that says more than its channel holds waits at most the quiet time.
  const int words = RunLogCommandChannel();
  bool wordsOpen = words >= 0;
  const int serverFd = child.slot >= 0 ? CommandServerFd(child.slot) : -1;
  const long long listenAtMs = child.startMs + kOutputQuietMs;
  struct pollfd fds[kPollCapacity];
  while (true) {
    if (child.outputOpen) child.outputOpen = ReadChildOutput(child, kChunksAtOnce, HandToVector, nullptr);
    if (wordsOpen) wordsOpen = RunLogCommandSpoke();
    long long now = ChildNowMs();
    const long long keptNext = ServeKeptChildren(now);
    if (ChildRunEnded(child, true)) break;
    now = ChildNowMs();
    const bool wasTimed = child.timedOut;
    long long next = EnforceChildLimit(child, now, ChildWaitEndRequested());
    if (child.timedOut && !wasTimed) RunLogAppend("command timed out; ");
    const bool quietOver = now >= listenAtMs;
    if ((child.outputOpen || wordsOpen) && !quietOver) next = Sooner(next, listenAtMs);
    next = Sooner(next, keptNext);
    if (next >= 0) next = next > now ? next - now : 0;
    std::size_t used = 0;
    fds[used++] = {wakeRead, POLLIN, 0};
    fds[used++] = {serverFd, POLLIN, 0};
    fds[used++] = {child.outputOpen && quietOver ? child.master.Get() : -1, POLLIN, 0};
    fds[used++] = {wordsOpen && quietOver ? words : -1, POLLIN, 0};
    KeptPollFds(now, fds, used, kPollCapacity);
    ::poll(fds, used, PollTimeout(next));
    EmptyWakePipe(wakeRead);
    DisplayPaintIfDue();
  }
  // The child has ended (it is not reaped yet, so its group's number cannot
  // be taken by another): whatever it left running goes with it.
  if (child.slot < 0) ::kill(-child.pid, SIGKILL);
  EndOfOutputAfterEnd(child);
  DrainChildOutput(child);
  if (child.slot >= 0) return;
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace dwv
