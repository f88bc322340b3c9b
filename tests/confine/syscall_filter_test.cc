// The system-call filter put on whole, and put on in its two parts (the
// part the command server puts on ahead, then the rest in each command):
// every refused call gets the same answer either way, native calls and, on
// x86-64, those of 32-bit and x32 programs; and the part ahead alone leaves
// the calls a command's confinement steps make to the kernel.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "confine/syscall_filter.h"
#include "support/bounded_wait.h"

namespace dwv::cmd {
namespace {

// 0 for a call that succeeded, else its errno.
int Answer(long result) { return result < 0 ? errno : 0; }

#if defined(__x86_64__)
// A call as a 32-bit program makes it; its errno, 0 for success.
int Int80(long number, long a = 0, long b = 0, long c = 0) {
  long result = 0;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result < 0 && result > -4096 ? static_cast<int>(-result) : 0;
}
constexpr long kX32 = 0x40000000L;
#endif

struct Probe {
  const char* name;
  int (*call)();
  int refused;          // its answer under the whole filter
  bool rest = false;    // refused by the rest, not by the part ahead
  bool kernelFirst = false;  // with no filter, the kernel refuses its argument before any privilege check
};

const std::vector<Probe>& Probes() {
  static const std::vector<Probe> probes = {
      {"socket", [] {
         const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
         if (fd >= 0) ::close(fd);
         return fd < 0 ? errno : 0;
       }, EACCES},
      {"socketpair inet", [] {
         int pair[2];
         return Answer(::socketpair(AF_INET, SOCK_STREAM, 0, pair));
       }, EACCES},
      {"socketpair unix", [] {
         int pair[2];
         const int made = ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
         if (made == 0) {
           ::close(pair[0]);
           ::close(pair[1]);
         }
         return Answer(made);
       }, 0},
      {"ptrace", [] { return Answer(::syscall(SYS_ptrace, 16L /* PTRACE_ATTACH */, 0L, 0L, 0L)); }, EPERM},
      {"tiocsti", [] {
         const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
         char c = 'x';
         const int answer = Answer(::ioctl(null, TIOCSTI, &c));
         ::close(null);
         return answer;
       }, EPERM},
      {"keyctl", [] { return Answer(::syscall(SYS_keyctl, 0L, -1L, 0L)); }, EPERM},
      {"bpf", [] { return Answer(::syscall(SYS_bpf, 1000L, 0L, 0L)); }, EPERM},
      {"perf_event_open", [] { return Answer(::syscall(SYS_perf_event_open, 0L, 0L, -1L, -1L, 0L)); }, EPERM},
      {"io_uring_setup", [] { return Answer(::syscall(SYS_io_uring_setup, 0L, 0L)); }, EPERM},
      {"pidfd_getfd", [] { return Answer(::syscall(SYS_pidfd_getfd, -1L, 0L, 0L)); }, EPERM},
      {"unshare", [] { return Answer(::unshare(0)); }, EPERM, true, true},
      {"setns", [] { return Answer(::setns(-1, 0)); }, EPERM, true, true},
      {"mount", [] { return Answer(::syscall(SYS_mount, 0L, "/proc/self/dwv-none", 0L, 0L, 0L)); }, EPERM, true, false},
      {"umount2", [] { return Answer(::syscall(SYS_umount2, "/proc/self/dwv-none", 0L)); }, EPERM},
      {"open_tree", [] { return Answer(::syscall(SYS_open_tree, -1L, "", 0L)); }, EPERM, true, true},
      {"move_mount", [] { return Answer(::syscall(SYS_move_mount, -1L, "", -1L, "", 0L)); }, EPERM, true, false},
      {"mount_setattr", [] { return Answer(::syscall(SYS_mount_setattr, -1L, "", 0L, 0L, 0L)); }, EPERM, true, false},
      {"fspick", [] { return Answer(::syscall(SYS_fspick, -1L, "", 0L)); }, EPERM},
      // Invalid together, so no process can come of it.
      {"clone with a namespace", [] {
         return Answer(::syscall(SYS_clone, static_cast<long>(CLONE_NEWUSER | CLONE_FS | SIGCHLD), 0L, 0L, 0L, 0L));
       }, EPERM},
      {"clone into a PID namespace", [] {
         return Answer(::syscall(SYS_clone, static_cast<long>(CLONE_NEWPID | CLONE_THREAD | SIGCHLD), 0L, 0L, 0L, 0L));
       }, EPERM},
      {"clone3", [] { return Answer(::syscall(SYS_clone3, 0L, 0L)); }, ENOSYS},
#if defined(__x86_64__)
      {"32-bit unshare", [] { return Int80(310); }, EPERM},
      {"32-bit mount", [] { return Int80(21); }, EPERM},
      {"32-bit socketpair inet", [] { return Int80(360, AF_INET, SOCK_STREAM); }, EACCES},
      {"x32 unshare", [] { return Answer(::syscall(kX32 | 272L, 0L)); }, EPERM},
      {"x32 socket", [] { return Answer(::syscall(kX32 | 41L, static_cast<long>(AF_INET), 2L, 0L)); }, EACCES},
#endif
  };
  return probes;
}

enum class Put { kWhole, kInParts, kAheadOnly };

// Each probe's answer in a child with the filter put on as `put`; empty when
// the filter cannot be put on here.
std::vector<int> AnswersUnder(Put put) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    PrepareSyscallFilter();
    bool on = true;
    if (put != Put::kWhole) on = RefuseSyscallsAhead();
    if (on && put != Put::kAheadOnly) on = RefuseSyscalls().inForce;
    std::vector<int> answers;
    if (on) {
      for (const Probe& probe : Probes()) answers.push_back(probe.call());
    }
    const auto bytes = static_cast<ssize_t>(answers.size() * sizeof(int));
    ::_exit(::write(pipe[1], answers.data(), answers.size() * sizeof(int)) == bytes ? 0 : 1);
  }
  ::close(pipe[1]);
  std::vector<int> answers(Probes().size());
  const std::size_t want = answers.size() * sizeof(int);
  std::size_t got = 0;
  while (pid > 0 && got < want) {
    const ssize_t n = ::read(pipe[0], reinterpret_cast<char*>(answers.data()) + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe[0]);
  if (pid > 0) testsupport::WaitBounded(pid, 30000);
  if (got != want) answers.clear();
  return answers;
}

TEST(SyscallFilter, ItsTwoPartsRefuseWhatTheWholeRefuses) {
  const std::vector<int> whole = AnswersUnder(Put::kWhole);
  if (whole.empty()) GTEST_SKIP() << "seccomp filters are not available here";
  const std::vector<int> parts = AnswersUnder(Put::kInParts);
  ASSERT_EQ(parts.size(), Probes().size()) << "the probes did not all come back under the two parts";
  for (std::size_t i = 0; i < Probes().size(); ++i) {
    const Probe& probe = Probes()[i];
    EXPECT_EQ(whole[i], probe.refused) << probe.name << " under the whole filter: " << std::strerror(whole[i]);
    EXPECT_EQ(parts[i], whole[i]) << probe.name << " under the two parts: " << std::strerror(parts[i]);
  }
}

// What the part ahead leaves to the kernel: the namespace and mount calls,
// which a command's confinement steps make (each probe of them that the
// kernel refuses first for its argument gets the kernel's answer, never the
// filter's EPERM); every other refusal is the part's.
TEST(SyscallFilter, ThePartAheadLeavesTheNamespaceAndMountCallsToTheKernel) {
  if (AnswersUnder(Put::kWhole).empty()) GTEST_SKIP() << "seccomp filters are not available here";
  const std::vector<int> ahead = AnswersUnder(Put::kAheadOnly);
  ASSERT_EQ(ahead.size(), Probes().size()) << "the probes did not all come back under the part ahead";
  for (std::size_t i = 0; i < Probes().size(); ++i) {
    const Probe& probe = Probes()[i];
    if (!probe.rest) {
      EXPECT_EQ(ahead[i], probe.refused) << probe.name << " under the part ahead: " << std::strerror(ahead[i]);
    } else if (probe.kernelFirst) {
      EXPECT_NE(ahead[i], EPERM) << probe.name << " was refused by the part ahead";
    }
  }
}

}  // namespace
}  // namespace dwv::cmd
