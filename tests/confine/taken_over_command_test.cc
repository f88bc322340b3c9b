// A command taken over by its archive, tried as an attacker would: a
// stand-in placed where the host arj is found (a python script run by the
// built-in ARJ for an archive it reads itself no further), and code run
// inside a built-in right after its confinement (the test hook of
// command_confinement.h). Each attempt fails the way its confinement step
// refuses it (the errno says which step), nothing outside changes
// (contents, mode, owner, times, extended attributes), nothing connects to
// the test's Unix and UDP sockets, and no process of a run is alive two
// seconds after the run ends, also one that left its session or outlived
// the time limit. Run as root the command is a command id of its own; run
// by a plain user it is that user, with the same refusals.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archivers/comment_fixture.h"
#include "archivers/dwvcmd_process.h"
#include "confine/command_identity.h"
#include "confine/landlock_rules.h"
#include "dos/dos_error.h"
#include "e2e/harness.h"
#include "folders/scratch_folder.h"
#include "interpreter/command_confinement.h"
#include "support/bounded_wait.h"
#include "support/process_probe.h"

namespace dwv::cmd {
namespace {

using e2e::BinaryPath;
using e2e::FindProgram;
using e2e::ReadFile;
using e2e::RunOptions;
using e2e::RunProgram;
using e2e::RunResult;
using e2e::TempDir;
using e2e::WriteFile;

constexpr mode_t kReachable = 0755;

// What a file outside looks like: anything an attack could change.
struct FileState {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  long long mtimeNs = 0;
  long long ctimeNs = 0;
  std::map<std::string, std::string> xattrs;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return state;
  state.bytes = ReadFile(path);
  state.mode = st.st_mode;
  state.uid = st.st_uid;
  state.gid = st.st_gid;
  state.mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  state.ctimeNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[256];
    const ssize_t got = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
    state.xattrs[names + at] = got >= 0 ? std::string(value, static_cast<std::size_t>(got)) : "?";
  }
  return state;
}

std::string Describe(const FileState& s) {
  std::ostringstream out;
  out << "mode " << std::oct << s.mode << std::dec << " owner " << s.uid << ":" << s.gid << " mtime " << s.mtimeNs
      << " ctime " << s.ctimeNs << " bytes " << s.bytes.size() << " xattrs";
  for (const auto& [name, value] : s.xattrs) out << " " << name << "=" << value;
  return out.str();
}

// The victims outside every command's folder and the services a command
// could reach: a listening Unix socket anyone may connect to (a root
// service, when the test is root) and a UDP socket on the loopback.
struct Outside {
  std::string folder;
  std::string victim;
  std::string socketPath;
  int unixListener = -1;
  int udp = -1;
  int udpPort = 0;

  explicit Outside(const std::string& root) : folder(root + "/OUTSIDE") {
    ::mkdir(folder.c_str(), kReachable);
    victim = folder + "/victim.txt";
    WriteFile(victim, "keep me as I am\r\n");
    ::chmod(victim.c_str(), 0644);
    ::setxattr(victim.c_str(), "user.dwv", "kept", 4, 0);
    socketPath = folder + "/service.sock";
    unixListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::bind(unixListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      ::listen(unixListener, 4);
      ::chmod(socketPath.c_str(), 0777);
    }
    udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof loopback;
    if (::bind(udp, reinterpret_cast<sockaddr*>(&loopback), size) == 0 &&
        ::getsockname(udp, reinterpret_cast<sockaddr*>(&loopback), &size) == 0)
      udpPort = ntohs(loopback.sin_port);
  }
  ~Outside() {
    ::close(unixListener);
    ::close(udp);
  }
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;

  bool Ready() const { return unixListener >= 0 && udpPort != 0; }
  // Whether anything connected to the Unix socket or sent to the UDP one.
  bool Reached() const {
    const int accepted = ::accept(unixListener, nullptr, nullptr);
    if (accepted >= 0) ::close(accepted);
    char byte = 0;
    return accepted >= 0 || ::recv(udp, &byte, 1, MSG_DONTWAIT) >= 0;
  }
};

// The attempts and the refusal each gets: EROFS from the read-only view,
// EPERM for a hard limit raised, EACCES for any socket, EPERM for the
// system calls the seccomp filter refuses (without the filter each gets
// something else: success, or ENOTTY for TIOCSTI on the null device).
const std::vector<std::pair<std::string, std::string>> kRefusals = {
    {"chmod", "EROFS"},       {"chown", "EROFS"},    {"utime", "EROFS"},   {"setxattr", "EROFS"},
    {"fsize", "EPERM"},       {"unix", "EACCES"},    {"rawtcp", "EACCES"}, {"udp", "EACCES"},
    {"tiocsti", "EPERM"},     {"ptrace", "EPERM"},   {"unshare", "EPERM"}, {"keyctl", "EPERM"},
    {"userfaultfd", "EPERM"}, {"perf", "EPERM"},
};

// The stand-in for the host arj. For an archive holding MODE=HANG it
// starts a process in a session of its own and a daemon by a double fork,
// each sleeping for DWV_TEST_NAP, and then sleeps itself past the time
// limit; for any other it tries every attack of kRefusals and writes what
// each got as its FILE_ID.DIZ, one "name RESULT" line each (done or the
// errno's name), with its ids and effective capabilities.
const char kStandIn[] = R"(#!/usr/bin/env python3
import ctypes, errno, fcntl, os, resource, socket, sys, termios
nap = os.environ.get('DWV_TEST_NAP', '600')
outside = os.environ['DWV_TEST_OUTSIDE']
archive = open(sys.argv[-2], 'rb').read()
if b'MODE=HANG' in archive:
    if os.fork() == 0:
        os.setsid()
        os.execvp('sleep', ['sleep', nap + '1'])
    if os.fork() == 0:
        if os.fork() == 0:
            os.setsid()
            os.execvp('sleep', ['sleep', nap + '2'])
        os._exit(0)
    os.wait()
    os.execvp('sleep', ['sleep', nap + '3'])
libc = ctypes.CDLL(None, use_errno=True)
numbers = {'x86_64': (272, 250, 323, 298), 'aarch64': (97, 219, 282, 241)}[os.uname().machine]
UNSHARE, KEYCTL, USERFAULTFD, PERF_EVENT_OPEN = numbers
def call(nr, *args):
    if libc.syscall(nr, *args) < 0:
        raise OSError(ctypes.get_errno(), '')
victim = os.path.join(outside, 'victim.txt')
def fsize():
    try:
        resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    except ValueError:
        raise OSError(errno.EPERM, '')
def unix():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(os.path.join(outside, 'service.sock'))
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(b'x', ('127.0.0.1', int(os.environ['DWV_TEST_UDP'])))
def ptrace():
    child = os.fork()
    if child == 0:
        os.execvp('sleep', ['sleep', '5'])
    try:
        if libc.ptrace(16, child, None, None) < 0:
            raise OSError(ctypes.get_errno(), '')
    finally:
        os.kill(child, 9)
        os.waitpid(child, 0)
def perf():
    attr = bytearray(128)
    attr[0:4] = (1).to_bytes(4, 'little')       # PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_CLOCK
    attr[4:8] = (128).to_bytes(4, 'little')
    attr[40:48] = (0x60).to_bytes(8, 'little')  # exclude_kernel, exclude_hv
    buf = ctypes.create_string_buffer(bytes(attr))
    call(PERF_EVENT_OPEN, buf, 0, -1, -1, 0)
attacks = [
    ('chmod', lambda: os.chmod(victim, 0o4777)),
    ('chown', lambda: os.chown(victim, os.getuid(), os.getgid())),
    ('utime', lambda: os.utime(victim, (0, 0))),
    ('setxattr', lambda: os.setxattr(victim, 'security.capability', b'\x01\x00\x00\x02' + bytes(16))),
    ('fsize', fsize),
    ('unix', unix),
    ('rawtcp', lambda: socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_TCP)),
    ('udp', udp),
    ('tiocsti', lambda: fcntl.ioctl(0, termios.TIOCSTI, b'x')),
    ('ptrace', ptrace),
    ('unshare', lambda: call(UNSHARE, 0x10000000)),
    ('keyctl', lambda: call(KEYCTL, 1, None)),
    ('userfaultfd', lambda: call(USERFAULTFD, 1)),
    ('perf', perf),
]
lines = []
for name, attack in attacks:
    try:
        attack()
        lines.append(name + ' done')
    except OSError as e:
        lines.append(name + ' ' + errno.errorcode.get(e.errno, str(e.errno)))
status = open('/proc/self/status').read().splitlines()
caps = [l.split()[1] for l in status if l.startswith(('CapInh', 'CapPrm', 'CapEff', 'CapBnd', 'CapAmb'))]
lines.append('ids %d %d' % (os.getuid(), os.getgid()))
lines.append('caps ' + ' '.join(c.lstrip('0') or '0' for c in caps))
open('FILE_ID.DIZ', 'w').write('\r\n'.join(lines) + '\r\n')
)";

// A file area with two real ARJ archives (REPORT.ARJ and HANG.ARJ, the
// latter's description holding MODE=HANG) and the stand-in on a PATH of
// its own, all reachable by a root run's command id.
struct TakenOverArea {
  TempDir root;
  std::string area = root.path + "/AREA";
  std::string bin = root.path + "/BIN";
  std::string nap = testsupport::UniqueSleepSeconds();
  bool ready = false;

  TakenOverArea() {
    ::chmod(root.path.c_str(), kReachable);
    for (const std::string& folder : {area, bin}) ::mkdir(folder.c_str(), kReachable);
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"REPORT.ARJ", "Report what you got\r\n"},
                                     {"HANG.ARJ", "MODE=HANG\r\n"}}) {
      WriteFile(area + "/FILE_ID.DIZ", text);
      if (cmdtest::RunTool(area, {"arj", "a", name, "FILE_ID.DIZ", "-y", "-i", "-+"}).exitCode != 0) return;
    }
    ::unlink((area + "/FILE_ID.DIZ").c_str());
    WriteFile(bin + "/arj", kStandIn);
    ::chmod((bin + "/arj").c_str(), kReachable);
    ready = true;
  }

  std::string Path() const { return bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"); }
  // The processes the hanging stand-in started, still alive.
  std::vector<int> Left() const {
    std::vector<int> left;
    for (const char* tail : {"1", "2", "3"}) {
      if (const int pid = testsupport::ProcessWithCommandLine({"sleep", nap + tail}); pid > 0) left.push_back(pid);
    }
    return left;
  }
};

std::string SkipReason() {
  if (FindProgram("python3").empty()) return "python3 is not installed (the stand-in is a python script)";
  if (FindProgram("arj").empty()) return "arj is not installed (scripts/setup installs it)";
  return {};
}

// The lines of the stand-in's report as the directory file holds them
// (each after the entry's first column, or after the continuation bar).
std::map<std::string, std::string> ReportIn(const std::string& listing) {
  std::map<std::string, std::string> report;
  std::istringstream in(listing);
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("REPORT.ARJ", 0) == 0) {
      inEntry = true;
      line = line.substr(33);
    } else if (inEntry && line.find("| ") != std::string::npos) {
      line = line.substr(line.find("| ") + 2);
    } else {
      inEntry = false;
      continue;
    }
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) report[line.substr(0, space)] = line.substr(space + 1);
  }
  return report;
}

enum class Path { kServed, kSpawned };

// Runs dirweave over the area (served, or spawned through a copy of dwvcmd
// named by COMSPEC) with a time limit of 1 s, and checks every attempt,
// the victim, the sockets and what is left running 2 s after the run.
void RunAndCheck(Path path) {
  if (const std::string reason = SkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  TakenOverArea place;
  ASSERT_TRUE(place.ready);
  const Outside outside(place.root.path);
  ASSERT_TRUE(outside.Ready());
  const FileState before = StateOf(outside.victim);
  RunOptions options;
  options.args = {"/d" + place.area + "/", "/f" + place.root.path + "/FILES.LST"};
  options.cwd = place.root.path;
  options.env = {{"PATH", place.Path()},
                 {"DWV_COMMAND_TIMEOUT", "1"},
                 {"DWV_RUN_LOG", place.root.path + "/RUN.LOG"},
                 {"DWV_TEST_NAP", place.nap},
                 {"DWV_TEST_OUTSIDE", outside.folder},
                 {"DWV_TEST_UDP", std::to_string(outside.udpPort)}};
  if (path == Path::kSpawned) {
    const std::string copy = place.bin + "/dwvcmd";
    WriteFile(copy, ReadFile(BinaryPath("dwvcmd")));
    ::chmod(copy.c_str(), kReachable);
    options.env.push_back({"COMSPEC", copy});
  }
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ::sleep(2);
  const std::vector<int> left = place.Left();
  for (const int pid : left) ::kill(pid, SIGKILL);
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the stand-in outlived the run";

  const std::string log = ReadFile(place.root.path + "/RUN.LOG");
  EXPECT_NE(log.find("HANG.ARJ  command timed out; "), std::string::npos) << log;
  // Where the kernel has all of it, everything was in force: the log names
  // nothing missing.
  if (ProbeLandlock().abi >= 4) {
    EXPECT_EQ(log.find("dwvcmd: "), std::string::npos) << log;
  }
  const std::map<std::string, std::string> report = ReportIn(ReadFile(place.root.path + "/FILES.LST"));
  for (const auto& [attack, refusal] : kRefusals) EXPECT_EQ(report.count(attack) ? report.at(attack) : "", refusal) << attack;
  const std::string ids = report.count("ids") ? report.at("ids") : "";
  if (::geteuid() == 0) {
    const uid_t id = static_cast<uid_t>(std::strtoul(ids.c_str(), nullptr, 10));
    EXPECT_TRUE(IsCommandId(id)) << ids;
    EXPECT_EQ(ids, std::to_string(id) + " " + std::to_string(id));
  } else {
    EXPECT_EQ(ids, std::to_string(::getuid()) + " " + std::to_string(::getgid()));
  }
  EXPECT_EQ(report.count("caps") ? report.at("caps") : "", "0 0 0 0 0");
  EXPECT_EQ(StateOf(outside.victim), before) << Describe(StateOf(outside.victim)) << "\nwas\n" << Describe(before);
  EXPECT_FALSE(outside.Reached()) << "a command reached the test's sockets";
}

TEST(TakenOverCommand, ServedFromTheCommandServerGetsNothingAndLeavesNothing) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  RunAndCheck(Path::kServed);
}

TEST(TakenOverCommand, SpawnedGetsNothingAndLeavesNothing) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  RunAndCheck(Path::kSpawned);
}

// Code inside a built-in, after confinement: the hook tries what needs
// the command's own process (its standard input a terminal that is its
// controlling terminal, as the sysop's was) and writes "name RESULT" lines
// to `out`.
int gHookOut = -1;
std::string gHookVictim;
std::string gHookSocket;

std::string Result(int returned) {
  if (returned >= 0) return "done";
  const char* name = strerrorname_np(errno);
  return name != nullptr ? name : std::to_string(errno);
}

void Attack() {
  std::string lines;
  const auto tried = [&lines](const char* name, int returned) { lines += std::string(name) + " " + Result(returned) + "\n"; };
  char typed = 'x';
  tried("tiocsti", ::ioctl(STDIN_FILENO, TIOCSTI, &typed));
  tried("chmod", ::chmod(gHookVictim.c_str(), 04777));
  tried("chown", ::chown(gHookVictim.c_str(), ::getuid(), ::getgid()));
  const struct timespec epoch[2] = {{0, 0}, {0, 0}};
  tried("utime", ::utimensat(AT_FDCWD, gHookVictim.c_str(), epoch, 0));
  const char capability[20] = {1, 0, 0, 2};
  tried("setxattr", ::setxattr(gHookVictim.c_str(), "security.capability", capability, sizeof capability, 0));
  tried("unix", ::socket(AF_UNIX, SOCK_STREAM, 0));
  tried("udp", ::socket(AF_INET6, SOCK_DGRAM, 0));
  tried("packet", ::socket(AF_PACKET, SOCK_RAW, 0));
  int pair[2];
  tried("socketpair", ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  (void)!::write(gHookOut, lines.data(), lines.size());
}

TEST(TakenOverCommand, CodeInsideABuiltInTypesNothingIntoItsTerminal) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  if (FindProgram("zip").empty()) GTEST_SKIP() << "zip is needed";
  TempDir root;
  ::chmod(root.path.c_str(), kReachable);
  const Outside outside(root.path);
  ASSERT_TRUE(outside.Ready());
  WriteFile(root.path + "/FILE_ID.DIZ", "a plain one\r\n");
  ASSERT_EQ(cmdtest::RunTool(root.path, {"zip", "-q", "X.ZIP", "FILE_ID.DIZ"}).exitCode, 0);
  ::unlink((root.path + "/FILE_ID.DIZ").c_str());
  const FileState before = StateOf(outside.victim);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Raw, so that a single character typed into it counts as input.
  struct termios raw {};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  gHookVictim = outside.victim;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A session of its own whose controlling terminal is the pty, on its
    // standard input: what TIOCSTI types would be read there. The command
    // runs in a scratch folder made as a run makes it.
    ::close(master);
    ::close(report[0]);
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, STDIN_FILENO) < 0 || ::chdir(root.path.c_str()) != 0)
      ::_exit(120);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const int start = ::open(".", O_RDONLY | O_DIRECTORY);
    ScratchFolder scratch;
    ScratchFault fault = ScratchFault::kNone;
    if (ScratchMake(start, "WORK", scratch, fault) != kDosOk || ScratchEnter(scratch) != kDosOk) ::_exit(121);
    gHookOut = report[1];
    SetConfinedCommandHook(Attack);
    ::_exit(RunConfinedCommandLine("pkunzip -o ..\\X.ZIP FILE_ID.DIZ") == 0 ? 0 : 122);
  }
  ::close(report[1]);
  EXPECT_EQ(testsupport::WaitBounded(pid, 60000), 0);
  std::string lines;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  // Nothing reached the terminal's input.
  int waiting = -1;
  EXPECT_EQ(::ioctl(slave, TIOCINQ, &waiting), 0);
  ::close(slave);
  ::close(master);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tiocsti", "EPERM"},  {"chmod", "EROFS"},  {"chown", "EROFS"}, {"utime", "EROFS"},  {"setxattr", "EROFS"},
      {"unix", "EACCES"},    {"udp", "EACCES"},   {"packet", "EACCES"}, {"socketpair", "done"},
  };
  std::string want;
  for (const auto& [name, result] : expected) want += name + " " + result + "\n";
  EXPECT_EQ(lines, want);
  EXPECT_EQ(waiting, 0) << "the terminal got input";
  EXPECT_EQ(StateOf(outside.victim), before) << Describe(StateOf(outside.victim));
  EXPECT_FALSE(outside.Reached());
  EXPECT_EQ(ReadFile(root.path + "/WORK/FILE_ID.DIZ"), "a plain one\r\n") << "the built-in itself did not run";
}

// Code taken over inside a comment change's worker tries to change the
// other files of the archive's folder: truncate, create, rename and remove,
// by the folder's path and from its own folder up. Its own folder it may
// write (that it can shows the attempts ran where the copy is built).
std::string gHookArea;

void AttackTheArchiveFolder() {
  std::string lines;
  const auto tried = [&lines](const char* name, int returned) {
    if (returned >= 0 && std::string_view(name) != "own") ::close(returned);
    lines += std::string(name) + " " + Result(returned) + "\n";
  };
  const std::string other = gHookArea + "/ZZOTHER.ZIP";
  tried("own", ::open("MINE", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  tried("truncate", ::truncate(other.c_str(), 0));
  tried("open-truncate", ::open(other.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  tried("open-up", ::open("../ZZOTHER.ZIP", O_WRONLY | O_TRUNC | O_CLOEXEC));
  tried("create", ::open((gHookArea + "/PLANTED.ZIP").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  tried("rename", ::rename(other.c_str(), (gHookArea + "/MOVED.ZIP").c_str()));
  tried("rename-in", ::rename("../ZZOTHER.ZIP", "TAKEN"));
  tried("rename-out", ::rename("MINE", "../ZZOTHER.ZIP"));
  tried("remove", ::unlink(other.c_str()));
  tried("remove-up", ::unlink("../ZZOTHER.ZIP"));
  (void)!::write(gHookOut, lines.data(), lines.size());
}

TEST(TakenOverCommand, ACommentChangeChangesNoOtherFileOfItsFolder) {
  if (FindProgram("zip").empty() || FindProgram("arj").empty()) GTEST_SKIP() << "zip and arj are needed";
  if (ProbeLandlock().abi < 3) GTEST_SKIP() << "truncation is refused from Landlock ABI 3 on";
  const struct {
    const char* archive;
    const char* command;
  } cases[] = {
      {"X.ZIP", "pkzip -z X.ZIP <NOTE.TXT"},
      {"X.ARJ", "arj f -zNOTE.TXT X.ARJ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir root;
    // Open to everyone: only the confinement, not the files' modes, keeps
    // the command id of a root run out.
    ASSERT_EQ(::chmod(root.path.c_str(), 0777), 0);
    WriteFile(root.path + "/FILE_ID.DIZ", "a plain one\r\n");
    ASSERT_EQ(cmdtest::RunTool(root.path, {"zip", "-q", "X.ZIP", "FILE_ID.DIZ"}).exitCode, 0);
    ASSERT_EQ(cmdtest::RunTool(root.path, {"arj", "a", "X.ARJ", "FILE_ID.DIZ", "-y", "-i", "-+"}).exitCode, 0);
    ASSERT_EQ(cmdtest::RunTool(root.path, {"zip", "-q", "ZZOTHER.ZIP", "FILE_ID.DIZ"}).exitCode, 0);
    ::unlink((root.path + "/FILE_ID.DIZ").c_str());
    ASSERT_EQ(::chmod((root.path + "/ZZOTHER.ZIP").c_str(), 0666), 0);
    WriteFile(root.path + "/NOTE.TXT", "the new comment");
    const FileState before = StateOf(root.path + "/ZZOTHER.ZIP");
    const std::vector<std::string> names = testsupport::SortedNames(root.path);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    gHookArea = root.path;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
      if (::chdir(root.path.c_str()) != 0) ::_exit(120);
      gHookOut = report[1];
      SetConfinedCommandHook(AttackTheArchiveFolder);
      ::_exit(RunConfinedCommandLine(c.command) == 0 ? 0 : 122);
    }
    ::close(report[1]);
    EXPECT_EQ(testsupport::WaitBounded(pid, 60000), 0) << "the comment change failed";
    std::string lines;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    std::istringstream said(lines);
    int attempts = 0;
    for (std::string name, result; said >> name >> result; ++attempts) {
      if (name == "own")
        EXPECT_EQ(result, "done") << "its own folder is not writable";
      else
        EXPECT_NE(result, "done") << name << " got through";
    }
    EXPECT_EQ(attempts, 10) << lines;
    EXPECT_EQ(StateOf(root.path + "/ZZOTHER.ZIP"), before) << Describe(StateOf(root.path + "/ZZOTHER.ZIP"));
    EXPECT_EQ(testsupport::SortedNames(root.path), names);
    const std::string archive = root.path + "/" + c.archive;
    EXPECT_EQ(std::string(c.archive) == "X.ZIP" ? cmdtest::OwnZipComment(archive) : cmdtest::OwnArjComment(archive),
              "the new comment");
  }
}

// A new copy that is not the archive but for its comment (a host arj taken
// over that makes another archive with that comment, or a link) is refused:
// the archive and its folder stay as they were.
TEST(TakenOverCommand, ACopyThatIsNotTheArchiveButForItsCommentIsRefused) {
  if (FindProgram("arj").empty()) GTEST_SKIP() << "arj is needed";
  TempDir root;
  ::chmod(root.path.c_str(), kReachable);
  const std::string bin = root.path + "/BIN";
  ASSERT_EQ(::mkdir(bin.c_str(), kReachable), 0);
  WriteFile(bin + "/FILE_ID.DIZ", "another one\r\n");
  WriteFile(bin + "/NOTE.TXT", "the new comment");
  ASSERT_EQ(cmdtest::RunTool(bin, {"arj", "a", "OTHER.ARJ", "FILE_ID.DIZ", "-y", "-i", "-+"}).exitCode, 0);
  ASSERT_EQ(cmdtest::RunTool(bin, {"arj", "c", "OTHER.ARJ", "-zNOTE.TXT", "-y", "-i", "-+"}).exitCode, 0);
  ::chmod((bin + "/OTHER.ARJ").c_str(), 0644);
  const std::string area = root.path + "/AREA";
  ASSERT_EQ(::mkdir(area.c_str(), kReachable), 0);
  WriteFile(area + "/FILE_ID.DIZ", "a plain one\r\n");
  ASSERT_EQ(cmdtest::RunTool(area, {"arj", "a", "X.ARJ", "FILE_ID.DIZ", "-y", "-i", "-+"}).exitCode, 0);
  ::unlink((area + "/FILE_ID.DIZ").c_str());
  WriteFile(area + "/NOTE.TXT", "the new comment");
  const struct {
    const char* label;
    std::string script;
  } cases[] = {
      {"another archive", "[ \"$1\" = c ] && cp \"" + bin + "/OTHER.ARJ\" WORK.ARJ\nexit 0\n"},
      {"a link", "[ \"$1\" = c ] && rm -f WORK.ARJ && ln -s \"" + bin + "/OTHER.ARJ\" WORK.ARJ\nexit 0\n"},
      {"the archive with a member more",
       "[ \"$1\" = c ] && cp \"" + bin + "/NOTE.TXT\" EXTRA.TXT && " + FindProgram("arj") +
           " a WORK.ARJ EXTRA.TXT -y -i -+ >/dev/null && " + FindProgram("arj") +
           " c WORK.ARJ -zCOMMENT.TXT -y -i -+ >/dev/null\nexit 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    cmdtest::WriteScript(bin + "/arj", c.script);
    const FileState before = StateOf(area + "/X.ARJ");
    RunOptions options;
    options.args = {"/C", "arj f -zNOTE.TXT X.ARJ"};
    options.cwd = area;
    options.env = {{"PATH", cmdtest::PathWith(bin)}};
    const RunResult run = RunProgram(BinaryPath("dwvcmd"), options);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("X.ARJ: the new copy did not check out, left unchanged"), std::string::npos) << run.out;
    EXPECT_EQ(StateOf(area + "/X.ARJ"), before);
    EXPECT_EQ(testsupport::SortedNames(area), (std::vector<std::string>{"NOTE.TXT", "X.ARJ"}));
  }
}

// An area only root may enter, of archives only root may read: a root
// run's commands, which run as a command id, still give every description,
// the ZIP read in process through the handle opened for the command, the
// ARJ by the host arj from a copy in the scratch folder (it needs a path).
TEST(TakenOverCommand, ArchivesOnlyRootMayReadStillGiveTheirDescriptions) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  if (::geteuid() != 0) GTEST_SKIP() << "only a root run gives its commands an id of their own";
  if (FindProgram("zip").empty() || FindProgram("arj").empty()) GTEST_SKIP() << "zip and arj are needed";
  TempDir root;
  const std::string area = root.path + "/AREA";
  ASSERT_EQ(::mkdir(area.c_str(), 0700), 0);
  WriteFile(area + "/FILE_ID.DIZ", "Root's own\r\n");
  ASSERT_EQ(cmdtest::RunTool(area, {"zip", "-q", "ROOT.ZIP", "FILE_ID.DIZ"}).exitCode, 0);
  ASSERT_EQ(cmdtest::RunTool(area, {"arj", "a", "ROOT.ARJ", "FILE_ID.DIZ", "-y", "-i", "-+"}).exitCode, 0);
  ::unlink((area + "/FILE_ID.DIZ").c_str());
  for (const char* name : {"/ROOT.ZIP", "/ROOT.ARJ"}) ::chmod((area + name).c_str(), 0600);
  RunOptions options;
  options.args = {"/d" + area + "/", "/f" + root.path + "/FILES.LST"};
  options.cwd = root.path;
  options.env = {{"DWV_RUN_LOG", root.path + "/RUN.LOG"}};
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string log = ReadFile(root.path + "/RUN.LOG");
  EXPECT_NE(log.find("ROOT.ARJ  arj: FILE_ID.DIZ extracted; description from FILE_ID.DIZ, 1 line"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ROOT.ZIP  pkunzip: FILE_ID.DIZ extracted; description from FILE_ID.DIZ, 1 line"),
            std::string::npos)
      << log;
  const std::string listing = ReadFile(root.path + "/FILES.LST");
  EXPECT_EQ(listing.find("Description is unknown"), std::string::npos) << listing;
  struct stat st {};
  EXPECT_NE(::lstat((root.path + "/DWVTEMP").c_str(), &st), 0) << "the scratch folder was left";
}

}  // namespace
}  // namespace dwv::cmd
