#include "server/fork_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archivers/extract_engine.h"
#include "server/command_processor.h"
#include "server/command_server_protocol.h"
#include "dos/dos_path.h"
#include "dos/folded_index.h"
#include "codepage/host_codepage.h"
#include "server/command_request.h"
#include "confine/capabilities.h"
#include "confine/process_reaping.h"
#include "confine/syscall_filter.h"
#include "server/descriptor_passing.h"
#include "handles/unique_fd.h"
#include "interpreter/command_confinement.h"
#include "interpreter/command_line.h"
#include "interpreter/interpreter.h"
#include "runlog/run_log.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define DWV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DWV_LEAK_CHECKED 1
#endif
#endif

namespace dwv::cmd {

namespace {

constexpr int kSocket = kCommandServerFd;

// The server's own dispositions (bit n-1: signal n ignored; none has a
// handler) and limits, so a child changes only what differs.
std::uint64_t gOwnIgnored = 0;
struct rlimit gOwnLimits[kCommandServerLimits];

void TakeOwnState() {
  gOwnIgnored = 0;
  for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) gOwnIgnored |= 1ULL << (sig - 1);
  }
  for (int limit = 0; limit < kCommandServerLimits; ++limit)
    ::getrlimit(static_cast<__rlimit_resource_t>(limit), &gOwnLimits[limit]);
}

// One received request: its bytes (the parts point into them, and the
// server's environment into those, so they live until the next request)
// and its descriptors.
struct Request {
  std::vector<char> bytes;
  ParsedRequest parts;
  UniqueFd slave;
  UniqueFd folder;
  UniqueFd words;  // the run log's channel; none when the run keeps no log
};

void Reply(ServerReplyKind kind, pid_t pid, int value) {
  ServerReply reply;
  reply.kind = kind;
  reply.pid = pid;
  reply.value = value;
  while (::send(kSocket, &reply, sizeof reply, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// A message as it came off the socket: its bytes, the descriptors it brought
// (the first kCommandRequestMaxFds; any more are closed at once) and whether
// the bytes or the descriptors were cut short.
struct Message {
  std::vector<char> bytes;
  UniqueFd fds[kCommandRequestMaxFds];
  std::size_t fdCount = 0;
  bool cut = false;
};

// Waits for the next message; false at end of file (or when it cannot be
// read).
bool ReceiveMessage(int socket, Message& m) {
  char peek = 0;
  ssize_t size = -1;
  do {
    size = ::recv(socket, &peek, 1, MSG_PEEK | MSG_TRUNC);
  } while (size < 0 && errno == EINTR);
  if (size <= 0) return false;
  m.bytes.resize(static_cast<std::size_t>(size));
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kCommandRequestMaxFds)] = {};
  struct iovec part = {m.bytes.data(), m.bytes.size()};
  struct msghdr message {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = -1;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  m.bytes.resize(static_cast<std::size_t>(got));
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const int* data = reinterpret_cast<const int*>(CMSG_DATA(c));
    for (std::size_t i = 0; i < n; ++i) {
      UniqueFd fd(data[i]);
      if (m.fdCount < kCommandRequestMaxFds) m.fds[m.fdCount++] = std::move(fd);
    }
  }
  m.cut = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  return true;
}

// 1: a request; 0: end of file; -1: a malformed one (answered, dropped).
// `r` keeps the last request until a new one has been read whole.
int Receive(int socket, Request& r) {
  Message message;
  if (!ReceiveMessage(socket, message)) return 0;
  std::optional<ParsedRequest> parts;
  if (!message.cut) parts = ParseRequest(message.bytes, message.fdCount);
  if (!parts) {
    message = Message{};  // its descriptors are closed before the answer
    if (socket == kSocket) Reply(ServerReplyKind::kNotStarted, -1, EINVAL);
    return -1;
  }
  r.bytes = std::move(message.bytes);
  r.parts = std::move(*parts);
  r.slave = std::move(message.fds[0]);
  r.folder = std::move(message.fds[1]);
  r.words = std::move(message.fds[2]);
  return 1;
}

bool IsPathWord(std::string_view word) {
  return word.find_first_of("\\/") != std::string_view::npos || (word.size() >= 2 && word[1] == ':');
}

// The command line of a request's tail, parsed as the interpreter will; false
// for a tail that is no "/C" command line (an interactive session).
bool ParseTail(const char* tail, CommandLine& line, ParseStatus& status) {
  if (tail == nullptr) return false;
  std::string command;
  if (SplitTail(HostToCp437(tail), command) != TailKind::kCommand) return false;
  status = ParseCommandLine(command, line);
  return true;
}

// Looks up, here in the server, the folders of every path the command line
// names, so that the index holds them before the child needs them.
void IndexFoldersOf(const CommandLine& line) {
  std::string ignored;
  for (const std::string& word : line.words) {
    if (IsPathWord(word)) DosResolvePath(word, ignored);
  }
  for (const Redirection& redirection : line.redirections) {
    if (!IsNulDevice(redirection.file) && IsPathWord(redirection.file)) DosResolvePath(redirection.file, ignored);
  }
}

// Closes every descriptor from `first` up, whatever it is: at the server's
// start and in a forked child about to become a command, where descriptors
// are numbers inherited, owned by nothing here.
void CloseFrom(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  const long top = ::sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < (top > 0 ? top : 1024); ++fd) ::close(fd);
}

// The child: everything the request brings, then the command exactly as
// "dwvcmd /C ..." runs it.
[[noreturn]] void BecomeCommand(const Request& r, pid_t server) {
  environ = const_cast<char**>(r.parts.environment.data());
  ::setsid();
  // A server that dies takes its command with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != server) ::_exit(127);
  // Standard input stays the server's, the null device.
  ::dup2(r.slave.Get(), STDOUT_FILENO);
  ::dup2(r.slave.Get(), STDERR_FILENO);
  ::fchdir(r.folder.Get());
  // The channel takes the number of the server's socket, which the command
  // does not hold; all else goes but the handles of the command's PID
  // namespace, made ahead.
  static_assert(kRunLogChannelFd == kSocket, "the channel's number is the socket's");
  if (r.words) ::dup2(r.words.Get(), kRunLogChannelFd);
  CloseFromKeepingSentinel(r.words ? kRunLogChannelFd + 1 : kSocket);
  const CommandRequest& header = r.parts.header;
  ::umask(static_cast<mode_t>(header.umask));
  // Only what differs from the server's own start is changed.
  for (int limit = 0; limit < kCommandServerLimits; ++limit) {
    const struct rlimit& want = header.limits[limit];
    if (want.rlim_cur != gOwnLimits[limit].rlim_cur || want.rlim_max != gOwnLimits[limit].rlim_max)
      ::setrlimit(static_cast<__rlimit_resource_t>(limit), &want);
  }
  for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    const std::uint64_t bit = 1ULL << (sig - 1);
    if (((header.ignoredSignals ^ gOwnIgnored) & bit) == 0) continue;
    struct sigaction sa {};
    sa.sa_handler = (header.ignoredSignals & bit) != 0 ? SIG_IGN : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  FoldedIndexFreeze();
#ifdef __GLIBC__
  // The command frees what it used shortly before it ends: its heap is not
  // given back to the system on the way, nor a large buffer mapped apart (a
  // brk or an mmap and munmap in every command).
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
  char* argv[] = {const_cast<char*>(r.parts.program), const_cast<char*>(r.parts.tail), nullptr};
  const int status = InterpreterMain(r.parts.tail == nullptr ? 1 : 2, argv);
#if defined(DWV_LEAK_CHECKED)
  // The sanitizers' leak check runs at exit.
  std::exit(status);
#else
  // What the command printed is all it leaves: the exit handlers and static
  // destructors of the server's image have nothing of the command's to do,
  // and would only fault in pages of a process that is about to go.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
#endif
}

void DropSpare();

void DropPlainStarter();

[[noreturn]] void EndWith(pid_t child) {
  DropSpare();
  DropPlainStarter();
  if (child > 0) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::_exit(0);
}

// Whether a signal that ends the server came (its parent's death, a kill).
bool EndSignalCame(int signals) {
  struct signalfd_siginfo info {};
  bool end = false;
  while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) end = true;
  }
  return end;
}

// Waits for the socket or a signal; ends the server (with `child`) on end of
// file or an end signal. True when the socket holds a message.
bool Await(int signals, pid_t child, int timeoutMs) {
  struct pollfd fds[2] = {{kSocket, POLLIN, 0}, {signals, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) < 0) return false;
  if ((fds[1].revents & POLLIN) != 0 && EndSignalCame(signals)) EndWith(child);
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
  char peek = 0;
  const ssize_t got = ::recv(kSocket, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) EndWith(child);
  return got > 0;
}

int WaitStatus(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
  return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}

// The next built-in's command process (every other command comes from the
// plain starter), forked ahead while the last command runs, so the fork is
// off every command's path. It waits in a session of its own, holding
// nothing but its channel, for the request the server hands on.
struct Spare {
  pid_t pid = -1;
  UniqueFd channel;
  NamespaceAhead ahead;  // its PID namespace, made by the server
};
Spare gSpare;

void DropSpare() {
  if (gSpare.pid <= 0) return;
  gSpare.channel.Reset();
  ::kill(gSpare.pid, SIGKILL);
  while (::waitpid(gSpare.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  EndNamespaceAhead(gSpare.ahead);
  gSpare = Spare{};
}

[[noreturn]] void SpareWaits(int channel, pid_t server, const NamespaceAhead& ahead) {
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != server) ::_exit(127);
  if (channel != kSocket) {
    // A forked child that never returns (so no destructor runs): its channel
    // moves to the server's fixed number by hand.
    ::dup2(channel, kSocket);
    ::close(channel);
  }
  // The command's PID namespace, made by the server or else while it waits
  // (process_reaping.h), and the bounding set of a user namespace made for
  // it emptied (the server emptied its own once).
  if (!EnterNamespaceAhead(ahead)) PrepareOwnPidNamespace();
  CloseFromKeepingSentinel(kSocket + 1);
  DropCapabilityBoundsAhead();
  Request r;
  if (Receive(kSocket, r) != 1) ::_exit(127);
  BecomeCommand(r, server);
}

void ForkSpare() {
  if (gSpare.pid > 0) return;
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  const pid_t server = ::getpid();
  NamespaceAhead ahead;
  MakeNamespaceAhead(ahead);
  const pid_t pid = ::fork();
  if (pid == 0) SpareWaits(theirs.Get(), server, ahead);
  theirs.Reset();
  HandOverNamespaceAhead(ahead);
  if (pid < 0) {
    EndNamespaceAhead(ahead);
    return;
  }
  gSpare = Spare{pid, std::move(ours), ahead};
}

// Hands the request on to the spare; its pid, or -1 when it cannot take it.
// `ahead` takes the spare's PID namespace made by the server, if any.
pid_t HandToSpare(const Request& r, NamespaceAhead& ahead) {
  if (gSpare.pid <= 0) return -1;
  const int fds[kCommandRequestMaxFds] = {r.slave.Get(), r.folder.Get(), r.words.Get()};
  struct iovec part = {const_cast<char*>(r.bytes.data()), r.bytes.size()};
  const ssize_t sent =
      SendWithDescriptors(gSpare.channel.Get(), &part, 1, fds, kCommandRequestFds + r.parts.header.logChannel);
  if (sent < 0) {
    DropSpare();
    return -1;
  }
  const pid_t pid = gSpare.pid;
  ahead = gSpare.ahead;
  gSpare = Spare{};
  return pid;
}

// The starter of the commands that run as they are (a program of the
// command line, an interactive session): forked before the server puts on
// its part of the system-call filter, empties its bounding set and (as a
// plain user) enters a user namespace of its own, so that what it starts
// has none of these, as a spawned interpreter would not. It forks
// each command it is handed as a child of the server's (CLONE_PARENT), so
// the server waits for it as for any other, and answers its pid.
struct PlainStarter {
  pid_t pid = -1;
  UniqueFd channel;
};
PlainStarter gPlain;

void DropPlainStarter() {
  if (gPlain.pid <= 0) return;
  gPlain.channel.Reset();
  ::kill(gPlain.pid, SIGKILL);
  while (::waitpid(gPlain.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  gPlain = PlainStarter{};
}

[[noreturn]] void PlainStarterWaits(int channel, pid_t server) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != server) ::_exit(127);
  if (channel != kSocket) {
    ::dup2(channel, kSocket);
    ::close(channel);
  }
  CloseFrom(kSocket + 1);
  while (true) {
    Request r;
    const int got = Receive(kSocket, r);
    if (got == 0) ::_exit(0);
    if (got < 0) continue;
    // A sibling, not a child: the clone's new process has the server for
    // its parent. One thread here, so a raw clone leaves the C library as
    // a fork would, but for the atfork handlers, of which there are none.
    const long child = ::syscall(SYS_clone, static_cast<unsigned long>(CLONE_PARENT | SIGCHLD), nullptr, nullptr,
                                 nullptr, 0UL);
    if (child == 0) BecomeCommand(r, server);
    const int error = errno;
    Reply(child > 0 ? ServerReplyKind::kStarted : ServerReplyKind::kNotStarted, static_cast<pid_t>(child),
          child > 0 ? 0 : error);
  }
}

void ForkPlainStarter() {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  const pid_t server = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) PlainStarterWaits(theirs.Get(), server);
  theirs.Reset();
  if (pid < 0) return;
  gPlain = PlainStarter{pid, std::move(ours)};
}

// Hands the request to the starter; the command's pid, or -1 (errno set)
// when it cannot be started there.
pid_t HandToPlainStarter(const Request& r) {
  if (gPlain.pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  const int fds[kCommandRequestMaxFds] = {r.slave.Get(), r.folder.Get(), r.words.Get()};
  struct iovec part = {const_cast<char*>(r.bytes.data()), r.bytes.size()};
  ServerReply reply;
  ssize_t got = -1;
  if (SendWithDescriptors(gPlain.channel.Get(), &part, 1, fds, kCommandRequestFds + r.parts.header.logChannel) >= 0) {
    do {
      got = ::recv(gPlain.channel.Get(), &reply, sizeof reply, 0);
    } while (got < 0 && errno == EINTR);
  }
  if (got != static_cast<ssize_t>(sizeof reply)) {
    DropPlainStarter();
    errno = ESRCH;
    return -1;
  }
  if (reply.kind != ServerReplyKind::kStarted) {
    errno = reply.value;
    return -1;
  }
  return reply.pid;
}

// The processors of the last request: the server, its spare and the plain
// starter run there, so that the command forked or handed on starts there.
ProcessorSet gProcessors;

void FollowProcessors(const CommandRequest& header) {
  if (header.processorsValid == 0) return;
  ProcessorSet want;
  want.valid = true;
  for (std::size_t i = 0; i < sizeof want.bits / sizeof want.bits[0]; ++i) want.bits[i] = header.processors[i];
  if (gProcessors.valid && std::memcmp(gProcessors.bits, want.bits, sizeof want.bits) == 0) return;
  ApplyProcessors(0, want);
  if (gSpare.pid > 0) ApplyProcessors(gSpare.pid, want);
  if (gPlain.pid > 0) ApplyProcessors(gPlain.pid, want);
  gProcessors = want;
}

void RunRequest(Request& r, int signals) {
  environ = r.parts.environment.data();
  FollowProcessors(r.parts.header);
  FoldedIndexCatchUp();
  CommandLine line;
  ParseStatus parsed = ParseStatus::kOk;
  const bool command = ParseTail(r.parts.tail, line, parsed);
  if (command && ::fchdir(r.folder.Get()) == 0) IndexFoldersOf(line);
  // A built-in's line runs confined, from the spare forked here; anything
  // else (a program, an interactive session) from the plain starter. Should
  // that be gone, the server forks it itself: it runs all the same, under
  // the server's part of the filter.
  const bool confined = command && parsed == ParseStatus::kOk && WritesOf(line).scope != WriteScope::kUnconfined;
  const pid_t server = ::getpid();
  NamespaceAhead ahead;
  pid_t child = confined ? HandToSpare(r, ahead) : HandToPlainStarter(r);
  if (child < 0 && (confined || errno == ESRCH)) {
    child = ::fork();
    if (child == 0) BecomeCommand(r, server);
  }
  const int forkError = errno;
  [[maybe_unused]] const int back = ::chdir("/");
  // The command holds them now: the slave side's end and the channel's are
  // the command's.
  r.slave.Reset();
  r.folder.Reset();
  r.words.Reset();
  if (child < 0) {
    Reply(ServerReplyKind::kNotStarted, -1, forkError);
    return;
  }
  Reply(ServerReplyKind::kStarted, child, 0);
  // The next command's process is forked while this one runs, when the
  // server has nothing else to do, so that it waits ready for the request.
  ForkSpare();
  siginfo_t info{};
  while (true) {
    info = siginfo_t{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
      break;
    // The program sends nothing while the child runs; anything it does send
    // is read and dropped.
    if (Await(signals, child, -1)) {
      char drop[64];
      [[maybe_unused]] const ssize_t n = ::recv(kSocket, drop, sizeof drop, MSG_DONTWAIT);
    }
  }
  // Not reaped yet, so the group's number is still taken: what the child
  // left running is killed first, and every process of its PID namespace
  // made ahead with that namespace's sentinel.
  ::kill(-child, SIGKILL);
  EndNamespaceAhead(ahead);
  Reply(ServerReplyKind::kEnded, child, WaitStatus(info));
  while (!Await(signals, child, -1)) {
  }
  // The program's word that the child may go: the reap byte, or (for a
  // command that ran ahead) the next request itself, which is left to be
  // read as one.
  char reap = 0;
  const ssize_t length = ::recv(kSocket, &reap, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (length == 1) {
    [[maybe_unused]] const ssize_t n = ::recv(kSocket, &reap, 1, MSG_DONTWAIT);
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  ForkSpare();
}

}  // namespace

bool IsForkServerCall(int argc, char** argv) {
  return argc == 3 && std::strcmp(argv[1], kCommandServerArgument) == 0;
}

int ForkServerMain(int /*argc*/, char** argv) {
  struct stat st {};
  if (::fstat(kSocket, &st) != 0 || !S_ISSOCK(st.st_mode)) return 2;
  ::fcntl(kSocket, F_SETFD, FD_CLOEXEC);
  // Nothing of the program's but the socket stays open here: a descriptor
  // the program let a spawn inherit (its directory file, a pipe) must not
  // outlive it in the server.
  CloseFrom(kSocket + 1);
  // It ends with the program that started it, however that ends.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != static_cast<pid_t>(std::strtol(argv[2], nullptr, 10))) return 0;
  sigset_t taken;
  sigemptyset(&taken);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGCHLD}) {
    ::signal(sig, SIG_DFL);
    sigaddset(&taken, sig);
  }
  ::sigprocmask(SIG_BLOCK, &taken, nullptr);
  const int signals = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) return 2;
  ::signal(SIGPIPE, SIG_IGN);
  TakeOwnState();
  // Made once here rather than in every command: the local time zone, the
  // archive reader of an extraction and the system-call filter.
  ::tzset();
  PrepareReader();
  PrepareSyscallFilter();
  // The plain starter is forked first: it has no folder index of the
  // server's (which only the server keeps current), no part of the filter,
  // all of the bounding set and no user namespace of the server's.
  ForkPlainStarter();
  // A plain user's server takes a user namespace of its own, once, to make
  // its commands' namespaces in as a root server does.
  EnterUserNamespaceAhead();
  FoldedIndexStart();
  // Then, once for every command forked from here on, the server itself
  // puts on the filter's part that no confinement step of a command needs
  // and, as root or in its own user namespace, gives up its bounding set:
  // each command then puts on only the rest of the filter and has no
  // bounding set to empty.
  RefuseSyscallsAhead();
  DropCapabilityBoundsAhead();
  [[maybe_unused]] const int root = ::chdir("/");
  Request request;
  while (true) {
    if (!Await(signals, -1, -1)) continue;
    const int got = Receive(kSocket, request);
    if (got == 0) return 0;
    if (got > 0) RunRequest(request, signals);
  }
}

}  // namespace dwv::cmd
