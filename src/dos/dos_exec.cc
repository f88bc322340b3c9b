#include "dos/dos_exec.h"
#include "server/command_processor.h"
#include "server/command_server.h"
#include "server/session_spawn.h"
#include "runlog/run_log.h"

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
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_output.h"
#include "dos/dos_path.h"
#include "dos/environment.h"
#include "codepage/host_codepage.h"
#include "dos/interrupts.h"
#include "handles/unique_fd.h"
#include "pc/display.h"

extern char** environ;

namespace dwv {

namespace {

constexpr long long kGraceMs = 2000;
// How long the output of an ended child is still read when its pseudo-
// terminal does not report its end (something else holds it open).
constexpr long long kDrainMs = 2000;
// For the first milliseconds of a command its output is left in its pseudo-
// terminal, to be read when it ends or when they are over: most commands end
// within them, and output read as it comes wakes the program for every
// chunk (through the terminal's flush worker, mostly on another processor).
// Less than a frame (33 ms), so the window shows the same.
constexpr long long kOutputQuietMs = 10;
constexpr std::size_t kChunk = 4096;
constexpr int kChunksAtOnce = 16;

DosConsoleSize gConsoleSize;

long long NowMs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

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
bool OpenConsolePty(UniqueFd& master, UniqueFd& slave) {
  struct winsize size {};
  size.ws_col = gConsoleSize.columns;
  size.ws_row = gConsoleSize.rows;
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

// Where no pseudo-terminal can be had (a chroot without /dev/pts, a
// container, a service with private devices), the child writes into a pipe
// instead; the parent then does the pty's ONLCR itself (PassOutput), so the
// window shows the same. The run log says so once.
int gPipeOutput = -1;
bool gPipeNoted = false;

bool OpenOutputPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);
  if (!gPipeNoted) {
    gPipeNoted = true;
    RunLogAppend("no pseudo-terminal can be opened, archiver output comes through a pipe; ");
  }
  return true;
}

// Hands a chunk of the child's output to the INT 21h output vector; from a
// pipe, every LF goes as CR LF, as a pty's ONLCR sends it.
void HandOnOutput(int fd, const char* bytes, std::size_t size) {
  std::uint16_t ax = 0;
  if (fd != gPipeOutput) {
    DosGetOutputVector().writeHandle(1, bytes, static_cast<std::uint16_t>(size), ax);
    return;
  }
  char translated[2 * kChunk];
  std::size_t used = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') translated[used++] = '\r';
    translated[used++] = bytes[i];
  }
  DosGetOutputVector().writeHandle(1, translated, static_cast<std::uint16_t>(used), ax);
}

// Reads what the master side holds (at most kChunksAtOnce chunks, so a child
// that never stops printing still meets its time limit) and hands it on;
// false once the slave side is closed everywhere.
bool PassOutput(int master) {
  char buffer[kChunk];
  for (int chunks = 0; chunks < kChunksAtOnce;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      HandOnOutput(master, buffer, static_cast<std::size_t>(got));
      DisplayPaintIfDue();
      ++chunks;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    return false;  // EIO (or end of file): no writer is left
  }
  return true;
}

void EmptyWakePipe(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

bool ChildHasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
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

// Waits for the child, passing its output on, and ends its group when the
// time limit passes (counted from `startMs`) or the program is asked to end.
// A child the command server runs (`serverFd` >= 0) is not ours to wait for:
// its end comes as the server's report, after the server has killed what is
// left of its group.
void WaitForChild(pid_t pid, int master, int wakeRead, int serverFd, long long startMs) {
  const long long limitMs = DosCommandTimeoutMs();
  long long termAtMs = -1;
  bool killed = false;
  bool outputOpen = true;
  // The command's words for the run log are read as its output is, so that
  // one that says more than its channel holds waits at most the quiet time.
  const int words = RunLogCommandChannel();
  bool wordsOpen = words >= 0;
  const long long listenAtMs = startMs + kOutputQuietMs;
  while (true) {
    if (outputOpen) outputOpen = PassOutput(master);
    if (wordsOpen) wordsOpen = RunLogCommandSpoke();
    if (serverFd < 0 ? ChildHasEnded(pid) : CommandServerChildEnded()) break;
    const long long now = NowMs();
    const long long deadline = startMs + limitMs + ChildWaitStoppedNs() / 1000000;
    if (termAtMs < 0 && (ChildWaitEndRequested() || now >= deadline)) {
      if (!ChildWaitEndRequested()) RunLogAppend("command timed out; ");
      ::kill(-pid, SIGTERM);
      ::kill(-pid, SIGCONT);
      termAtMs = now;
    }
    if (termAtMs >= 0 && !killed && now >= termAtMs + kGraceMs) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    long long next = termAtMs < 0 ? deadline : (killed ? -1 : termAtMs + kGraceMs);
    const bool quietOver = now >= listenAtMs;
    if ((outputOpen || wordsOpen) && !quietOver && (next < 0 || listenAtMs < next)) next = listenAtMs;
    if (next >= 0) next = next > now ? next - now : 0;
    struct pollfd fds[4] = {{wakeRead, POLLIN, 0},
                            {serverFd, POLLIN, 0},
                            {outputOpen && quietOver ? master : -1, POLLIN, 0},
                            {wordsOpen && quietOver ? words : -1, POLLIN, 0}};
    ::poll(fds, 4, PollTimeout(next));
    EmptyWakePipe(wakeRead);
    DisplayPaintIfDue();
  }
  // The child has ended (it is not reaped yet, so its group's number cannot
  // be taken by another): whatever it left running goes with it.
  if (serverFd < 0) ::kill(-pid, SIGKILL);
  const long long drainEnd = NowMs() + kDrainMs;
  while (outputOpen) {
    outputOpen = PassOutput(master);
    const long long now = NowMs();
    if (!outputOpen || now >= drainEnd) break;
    struct pollfd fd = {master, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(drainEnd - now));
  }
  DisplayPaintIfDue();
  if (serverFd >= 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

namespace {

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

// Spawns the program in a session of its own with the empty input as its
// standard input, the slave side as its standard output and error and the
// run log's channel `words` (when there is one) at kRunLogChannelFd, holding
// no other descriptor of the program's; 0 or the errno of the failed start.
int SpawnChild(const std::string& host, std::vector<char*>& argv, char* const* environment, int input, int slave,
               int words, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  if (words >= 0) posix_spawn_file_actions_adddup2(&actions, words, kRunLogChannelFd);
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

}  // namespace

DosConsoleSize DosGetChildConsoleSize() { return gConsoleSize; }
void DosSetChildConsoleSize(DosConsoleSize size) {
  if (size.columns == 0 || size.rows == 0) size = DosConsoleSize{};
  gConsoleSize = size;
}

long long DosCommandTimeoutMs() { return SecondsSettingMs("DWV_COMMAND_TIMEOUT", kDefaultCommandTimeoutSeconds, 1); }

std::uint16_t DosLoadAndExecute(std::string_view program, std::string_view tail) {
  std::string resolved;
  if (const std::uint16_t result = DosResolvePath(program, resolved); result != kDosOk) return result;
  const std::string host = Cp437ToHost(resolved);
  const std::string argument = Cp437ToHost(tail);
  std::vector<char*> argv{const_cast<char*>(host.c_str())};
  if (!tail.empty()) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  UniqueFd master;
  UniqueFd slave;
  bool piped = false;
  if (!OpenConsolePty(master, slave)) {
    if (errno == EMFILE || errno == ENFILE) return kDosTooManyOpenFiles;
    if (!OpenOutputPipe(master, slave))
      return errno == EMFILE || errno == ENFILE ? kDosTooManyOpenFiles : kDosNotEnoughMemory;
    piped = true;
  }
  int wakeEnds[2] = {-1, -1};
  if (::pipe2(wakeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return kDosTooManyOpenFiles;
  const UniqueFd wakeRead(wakeEnds[0]);
  const UniqueFd wakeWrite(wakeEnds[1]);

  DisplayPaint();
  gPipeOutput = piped ? master.Get() : -1;
  const long long requestMs = NowMs();
  // The command says its words for the run log over a channel of its own;
  // they belong to the line the program has in hand. Its write end is moved
  // to its number by the spawn, so it must not already be that number.
  UniqueFd words = RunLogCommandStarts();
  if (words.Get() == kRunLogChannelFd) words.Reset(::fcntl(words.Get(), F_DUPFD_CLOEXEC, kRunLogChannelFd + 1));
  // The environment as the host holds it, less the run log's name.
  std::vector<char*> environment = RunLogCommandEnvironment(environ, words.Valid());
  pid_t pid = -1;
  int serverFd = -1;
  int error = 0;
  bool started = false;
  // The interpreter that comes with the program is forked from its command
  // server; any other program, or any command the server cannot take, is
  // spawned.
  // The program is put on the command's processor first: a spawned
  // command inherits it, and the server follows the request.
  const ProcessorSet processors = CommandProcessors(requestMs);
  const ServedStart served = CommandServerServes(host)
                                 ? CommandServerRun(host, tail.empty() ? nullptr : argument.c_str(),
                                                    {slave.Get(), words.Get(), environment.data()}, processors,
                                                    pid, error)
                                 : ServedStart::kUnavailable;
  if (served == ServedStart::kRunning) {
    serverFd = CommandServerFd();
    started = true;
  } else if (served == ServedStart::kUnavailable) {
    const UniqueFd input = OpenEmptyInput();
    error = input ? SpawnChild(host, argv, environment.data(), input.Get(), slave.Get(), words.Get(), pid) : EMFILE;
    started = error == 0;
  }
  // Only the child holds the slave side and the channel now: their ends
  // are the command's.
  slave.Reset();
  words.Reset();
  std::uint16_t result = kDosOk;
  if (!started) {
    result = LoadError(error, host);
  } else {
    BeginChildWait(pid, wakeWrite.Get());
    WaitForChild(pid, master.Get(), wakeRead.Get(), serverFd, requestMs);
    EndChildWait();
    if (serverFd >= 0) CommandServerRelease();
  }
  RunLogCommandEnded();
  gPipeOutput = -1;
  return result;
}

}  // namespace dwv
