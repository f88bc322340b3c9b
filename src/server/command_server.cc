#include "server/command_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "server/command_server_protocol.h"
#include "server/interpreter_beside.h"
#include "server/descriptor_passing.h"
#include "server/session_spawn.h"
#include "handles/unique_fd.h"


namespace dwv {

namespace {

// How long the server may take to say whether it started a child before it
// counts as dead.
constexpr int kStartReplyMs = 10000;

// One server a slot: slot 0 serves the command of the file in hand, the
// others the commands that run ahead of their turn, one at a time each.
struct Server {
  pid_t pid = -1;
  UniqueFd socket;
  pid_t owner = -1;      // the process that started the server
  bool giveUp = false;   // the server died or could not start: spawn
  pid_t running = -1;    // the served child that has not been released
  bool ended = false;    // its end was reported
  bool pending = false;  // a request whose start reply has not been read
};

Server gServers[kCommandServerSlots];
Server* gAt = &gServers[0];  // the slot the calls in hand are about

// Points the module's state at `slot`, which must be one.
bool Select(int slot) {
  if (slot < 0 || slot >= kCommandServerSlots) return false;
  gAt = &gServers[slot];
  return true;
}

// What every child starts with, taken when the server starts (the recorded
// dispositions are in force then, between the vector exchanges).
bool gStartTaken = false;
std::uint32_t gStartUmask = 022;
std::uint64_t gStartIgnored = 0;
struct rlimit gStartLimits[kCommandServerLimits];

bool gBesideKnown = false;
bool gBesideFound = false;
struct stat gBeside {};

void HoldEndSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ, SIGCHLD}) sigaddset(&held, sig);
  ::sigprocmask(SIG_BLOCK, &held, nullptr);
}

void Forget() {
  gAt->pid = -1;
  gAt->socket.Reset();
  gAt->owner = -1;
  gAt->running = -1;
  gAt->ended = false;
  gAt->pending = false;
}

// A copy of the program made by fork shares the socket with its parent:
// it must not talk over it, nor reap a server that is not its child.
void DropInheritedServer() {
  Server* const at = gAt;
  const pid_t self = ::getpid();
  for (Server& server : gServers) {
    if (!server.socket || server.owner == self) continue;
    gAt = &server;
    Forget();
    server.giveUp = false;
    gStartTaken = false;
  }
  gAt = at;
}

// The server has died or misbehaves: it is ended and reaped, and every later
// command is spawned.
void GiveUpServer() {
  gAt->socket.Reset();
  if (gAt->pid > 0) {
    ::kill(gAt->pid, SIGKILL);
    while (::waitpid(gAt->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Forget();
  gAt->giveUp = true;
}

void TakeStartState();

// The server starts with the environment of the first command (its own
// holds no run log's name either); every command gets that of its request.
bool StartServer(const std::string& hostProgram, char* const* environment) {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  // The server's end is moved to its number by the spawn; it must not already
  // be that number, or the spawn would leave it close-on-exec.
  if (theirs.Get() == kCommandServerFd) theirs.Reset(::fcntl(theirs.Get(), F_DUPFD_CLOEXEC, kCommandServerFd + 1));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.Get(), kCommandServerFd);
  // A session of its own: the terminal's keys and hang-up never reach it.
  posix_spawnattr_t attributes;
  InitSessionSpawnAttributes(attributes);
  const std::string parent = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(hostProgram.c_str()), const_cast<char*>(kCommandServerArgument),
                  const_cast<char*>(parent.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, hostProgram.c_str(), &actions, &attributes, argv, environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  theirs.Reset();
  if (spawned != 0) return false;
  gAt->pid = pid;
  gAt->socket = std::move(ours);
  gAt->owner = ::getpid();
  TakeStartState();
  return true;
}

std::uint64_t IgnoredSignals() {
  std::uint64_t ignored = 0;
  for (int sig = 1; sig <= 64 && sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sig == SIGCHLD) continue;
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) ignored |= 1ULL << (sig - 1);
  }
  return ignored;
}

void TakeStartState() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  gStartUmask = static_cast<std::uint32_t>(mask);
  gStartIgnored = IgnoredSignals();
  for (int r = 0; r < kCommandServerLimits; ++r) {
    if (::getrlimit(static_cast<__rlimit_resource_t>(r), &gStartLimits[r]) != 0) {
      gStartLimits[r].rlim_cur = RLIM_INFINITY;
      gStartLimits[r].rlim_max = RLIM_INFINITY;
    }
  }
  gStartTaken = true;
}

bool SendRequest(const std::string& hostProgram, const char* argument, const CommandHandles& handles,
                 const ProcessorSet& processors) {
  CommandRequest request;
  request.programBytes = static_cast<std::uint32_t>(hostProgram.size() + 1);
  const std::size_t tailSize = argument == nullptr ? 0 : std::strlen(argument) + 1;
  request.tailBytes = static_cast<std::uint32_t>(tailSize);
  std::size_t environmentSize = 0;
  std::uint32_t count = 0;
  for (char* const* e = handles.environment; e != nullptr && *e != nullptr; ++e, ++count)
    environmentSize += std::strlen(*e) + 1;
  request.environmentBytes = static_cast<std::uint32_t>(environmentSize);
  request.environmentCount = count;
  if (!gStartTaken) TakeStartState();
  request.umask = gStartUmask;
  request.ignoredSignals = gStartIgnored;
  for (int r = 0; r < kCommandServerLimits; ++r) request.limits[r] = gStartLimits[r];
  request.processorsValid = processors.valid ? 1 : 0;
  for (std::size_t i = 0; i < sizeof processors.bits / sizeof processors.bits[0]; ++i)
    request.processors[i] = processors.bits[i];

  std::string body;
  body.reserve(hostProgram.size() + 1 + tailSize + environmentSize);
  body.append(hostProgram.c_str(), hostProgram.size() + 1);
  if (argument != nullptr) body.append(argument, tailSize);
  for (char* const* e = handles.environment; e != nullptr && *e != nullptr; ++e) body.append(*e, std::strlen(*e) + 1);

  UniqueFd folder(handles.folder >= 0 ? ::fcntl(handles.folder, F_DUPFD_CLOEXEC, 0)
                                      : ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  request.logChannel = handles.words >= 0 ? 1 : 0;
  const int fds[kCommandRequestMaxFds] = {handles.slave, folder.Get(), handles.words};
  struct iovec parts[2] = {{&request, sizeof request}, {body.data(), body.size()}};
  const ssize_t sent = SendWithDescriptors(gAt->socket.Get(), parts, 2, fds, kCommandRequestFds + request.logChannel);
  const int sendError = errno;
  folder.Reset();
  if (sent >= 0) return true;
  errno = sendError;
  return false;
}

// One reply, waiting at most `timeoutMs` (-1: not at all). 1: read; 0: none
// yet; -1: the server is gone.
int ReadReply(ServerReply& reply, int timeoutMs) {
  if (timeoutMs >= 0) {
    struct pollfd fd = {gAt->socket.Get(), POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&fd, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready == 0) return -1;
  }
  ssize_t got = -1;
  do {
    got = ::recv(gAt->socket.Get(), &reply, sizeof reply, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return timeoutMs < 0 ? 0 : -1;
  return got == static_cast<ssize_t>(sizeof reply) ? 1 : -1;
}

// The server's word on a start (`got` as ReadReply gives it): a child that
// runs, one that could not be started, or a server that is gone.
ServedStart TakeStartReply(int got, const ServerReply& reply, pid_t& pid, int& error) {
  if (got != 1 || reply.kind == ServerReplyKind::kEnded) {
    GiveUpServer();
    return ServedStart::kUnavailable;
  }
  if (reply.kind == ServerReplyKind::kNotStarted) {
    error = reply.value;
    return ServedStart::kNotStarted;
  }
  pid = reply.pid;
  gAt->running = reply.pid;
  gAt->ended = false;
  return ServedStart::kRunning;
}

}  // namespace

bool CommandServerServes(const std::string& hostProgram, int slot) {
  DropInheritedServer();
  if (!Select(slot) || gAt->giveUp) return false;
  if (!gBesideKnown) {
    gBesideKnown = true;
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n > 0 && static_cast<std::size_t>(n) < exe.size()) {
      exe.resize(static_cast<std::size_t>(n));
      const std::string beside = InterpreterBeside(exe);
      gBesideFound = !beside.empty() && ::stat(beside.c_str(), &gBeside) == 0;
    }
  }
  if (!gBesideFound) return false;
  struct stat st {};
  return ::stat(hostProgram.c_str(), &st) == 0 && st.st_dev == gBeside.st_dev && st.st_ino == gBeside.st_ino;
}

ServedStart CommandServerRun(const std::string& hostProgram, const char* argument, const CommandHandles& handles,
                             const ProcessorSet& processors, pid_t& pid, int& error, int slot, bool waitForStart) {
  DropInheritedServer();
  if (!Select(slot) || gAt->giveUp) return ServedStart::kUnavailable;
  if (!gAt->socket && !StartServer(hostProgram, handles.environment)) {
    gAt->giveUp = true;
    return ServedStart::kUnavailable;
  }
  if (!SendRequest(hostProgram, argument, handles, processors)) {
    // Too large a request is spawned this once; anything else means the
    // server is gone.
    if (errno != EMSGSIZE && errno != EMFILE && errno != ENFILE) GiveUpServer();
    return ServedStart::kUnavailable;
  }
  if (!waitForStart) {
    gAt->pending = true;
    gAt->running = -1;
    gAt->ended = false;
    pid = -1;
    return ServedStart::kRequested;
  }
  ServerReply reply;
  return TakeStartReply(ReadReply(reply, kStartReplyMs), reply, pid, error);
}

ServedStart CommandServerStarted(int slot, int timeoutMs, pid_t& pid, int& error) {
  if (!Select(slot) || !gAt->socket) return ServedStart::kUnavailable;
  if (!gAt->pending) {
    pid = gAt->running;
    return gAt->running > 0 ? ServedStart::kRunning : ServedStart::kUnavailable;
  }
  ServerReply reply;
  const int got = ReadReply(reply, timeoutMs);
  if (got == 0) return ServedStart::kRequested;
  gAt->pending = false;
  return TakeStartReply(got, reply, pid, error);
}

int CommandServerSocket(int slot) { return Select(slot) && gAt->socket ? gAt->socket.Get() : -1; }

int CommandServerFd(int slot) {
  if (!Select(slot)) return -1;
  return gAt->running > 0 ? gAt->socket.Get() : -1;
}

bool CommandServerChildEnded(int slot, bool holdSignals) {
  if (!Select(slot) || gAt->running <= 0 || gAt->ended) return true;
  ServerReply reply;
  const int got = ReadReply(reply, -1);
  if (got == 0) return false;
  if (holdSignals) HoldEndSignals();
  gAt->ended = true;
  if (got < 0 || reply.kind != ServerReplyKind::kEnded) {
    // The server died with the child: the child was killed with it (its
    // parent-death signal); what its group left goes too.
    ::kill(-gAt->running, SIGKILL);
    GiveUpServer();
  }
  return true;
}

void CommandServerRelease(int slot, bool deferred) {
  if (!Select(slot)) return;
  if (gAt->pending) {
    // Its start was never heard of: the server goes, and its child with it.
    GiveUpServer();
    return;
  }
  if (gAt->running > 0 && !gAt->ended) {
    // The wait was left before the child's end was reported: the child and
    // its group are ended with the server, and the run spawns from now on.
    ::kill(-gAt->running, SIGKILL);
    GiveUpServer();
    return;
  }
  // A deferred reap is told by the slot's next request (or the end of its
  // socket): one wake-up of the server fewer.
  if (gAt->running > 0 && gAt->socket && !deferred) {
    const char reap = kServerReap;
    if (::send(gAt->socket.Get(), &reap, 1, MSG_NOSIGNAL) != 1) GiveUpServer();
  }
  gAt->running = -1;
  gAt->ended = false;
}

void EndCommandServer() {
  DropInheritedServer();
  // End of file on its socket ends a server; all are told first, then
  // reaped, so they end side by side.
  for (Server& server : gServers) server.socket.Reset();
  for (Server& server : gServers) {
    if (server.pid <= 0) continue;
    while (::waitpid(server.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    gAt = &server;
    Forget();
  }
  gAt = &gServers[0];
}

bool CommandServerStartTaken() { return gStartTaken; }

pid_t CommandServerPid(int slot) {
  DropInheritedServer();
  return Select(slot) ? gAt->pid : -1;
}

}  // namespace dwv
