#include "confine/syscall_filter.h"

#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "confine/leak_check.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {


// The namespace flags of clone(2); CLONE_NEWTIME is one of clone3 and
// unshare only (in clone its bit is part of the exit signal).
constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                             CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET};

// Refused whatever their arguments. The namespace and mount calls that a
// command's own confinement steps make are the part a command puts on after
// those steps; all the others are refused from the command server on.
constexpr const char* kRefusedAfterSteps[] = {"unshare", "setns", "mount", "open_tree", "mount_setattr", "move_mount"};
constexpr const char* kRefused[] = {
    "umount",           "umount2",           "pivot_root",      "fsopen",         "fsconfig",
    "fsmount",          "fspick",            "open_tree_attr",  "ptrace",         "process_vm_readv",
    "process_vm_writev", "pidfd_getfd",      "keyctl",          "add_key",        "request_key",
    "bpf",              "perf_event_open",   "userfaultfd",     "io_uring_setup", "io_uring_enter",
    "io_uring_register",
};

// A call this libseccomp knows by name (a newer one than it knows is left
// out: the kernel's own checks stand for it), refused with `error`.
int Refuse(scmp_filter_ctx filter, const char* name, int error, unsigned count = 0,
           const scmp_arg_cmp* compare = nullptr) {
  const int call = seccomp_syscall_resolve_name(name);
  if (call == __NR_SCMP_ERROR) return 0;
  return seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(static_cast<unsigned>(error)), call, count, compare);
}

// Which rules a filter holds: all of them, or one of two parts that
// together refuse what the whole does.
enum class Rules { kAll, kAllButMounts, kMounts };

int AddRules(scmp_filter_ctx filter, Rules rules) {
  int failed = 0;
  const auto check = [&failed](int result) {
    if (result != 0 && failed == 0) failed = result;
  };
  if (rules != Rules::kAllButMounts) {
    for (const char* name : kRefusedAfterSteps) check(Refuse(filter, name, EPERM));
  }
  if (rules == Rules::kMounts) return failed;
  for (const char* name : kRefused) check(Refuse(filter, name, EPERM));
  // The confinement steps fork without a namespace flag. A new PID
  // namespace for a clone that shares its memory is how the command server
  // makes its commands' sentinels (process_reaping.h): that one the kernel
  // refuses to a process without CAP_SYS_ADMIN, which no confined command
  // holds.
  for (const unsigned long flag : kNamespaceFlags) {
    const unsigned long mask = flag == CLONE_NEWPID ? flag | CLONE_VM : flag;
    const scmp_arg_cmp has = SCMP_A0(SCMP_CMP_MASKED_EQ, mask, flag);
    check(Refuse(filter, "clone", EPERM, 1, &has));
  }
  check(Refuse(filter, "socket", EACCES));
  const scmp_arg_cmp notUnix = SCMP_A0(SCMP_CMP_NE, AF_UNIX);
  check(Refuse(filter, "socketpair", EACCES, 1, &notUnix));
  // An ioctl request is an int: the upper half of the register is not
  // looked at by the kernel, nor here.
  for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
    const scmp_arg_cmp is = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffUL, request);
    check(Refuse(filter, "ioctl", EPERM, 1, &is));
  }
  check(Refuse(filter, "clone3", ENOSYS));
  return failed;
}

// The filters as the kernel takes them, compiled once by PrepareSyscallFilter.
std::vector<sock_filter> gPrepared;
std::vector<sock_filter> gPreparedAhead;
std::vector<sock_filter> gPreparedRest;

// Whether RefuseSyscallsAhead put its part on this process (or on the one
// it was forked from).
bool gAheadInForce = false;

// A new filter context that allows what no rule refuses, for the native
// calls only or (`compat`) for those of 32-bit and x32 programs only; null
// with `failed` set when it cannot be made.
scmp_filter_ctx NewFilter(bool compat, int& failed) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    failed = -ENOMEM;
    return nullptr;
  }
  // The kernel's own errno when it refuses the filter, not libseccomp's
  // ECANCELED.
  failed = seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
  // A binary tree of the calls rather than a list: the kernel runs the
  // filter for every call number when it takes it (its action cache), and
  // for every call after; a tree is several times faster at both.
  if (failed == 0) failed = seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
#if defined(__x86_64__)
  // 32-bit and x32 programs reach the kernel by other numbers: the same
  // rules for them, rather than killing such a program outright.
  if (compat) {
    for (const std::uint32_t arch : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
      const int added = seccomp_arch_add(filter, arch);
      if (added != 0 && added != -EEXIST && failed == 0) failed = added;
    }
    if (failed == 0) failed = seccomp_arch_remove(filter, SCMP_ARCH_NATIVE);
  }
#else
  if (compat && failed == 0) failed = -EINVAL;
#endif
  if (failed != 0) {
    seccomp_release(filter);
    return nullptr;
  }
  return filter;
}

#if defined(__x86_64__)
constexpr bool kCompatCalls = true;
#else
constexpr bool kCompatCalls = false;
#endif

// The filter built with libseccomp; null with `error` set when it cannot be.
// kAll: every rule, for every kind of call. kAllButMounts: every rule but
// those of kRefusedAfterSteps for the native calls, and every rule for the
// others (no command's confinement step is a 32-bit or an x32 call).
// kMounts: the rules of kRefusedAfterSteps for the native calls only,
// leaving the others to the part before it.
scmp_filter_ctx BuildFilter(Rules rules, int& error) {
  int failed = 0;
  scmp_filter_ctx filter = NewFilter(false, failed);
  // The rest lets the other kinds of call through: the part before it has
  // every rule for them.
  if (filter != nullptr && rules == Rules::kMounts)
    failed = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ALLOW);
  if (filter != nullptr && failed == 0) failed = AddRules(filter, rules);
  if (filter != nullptr && failed == 0 && rules != Rules::kMounts && kCompatCalls) {
    scmp_filter_ctx compat = NewFilter(true, failed);
    if (compat != nullptr && failed == 0) failed = AddRules(compat, Rules::kAll);
    // The merge takes the compat context over, whatever it answers.
    if (compat != nullptr && failed == 0) {
      failed = seccomp_merge(filter, compat);
    } else if (compat != nullptr) {
      seccomp_release(compat);
    }
  }
  if (failed != 0) {
    if (filter != nullptr) seccomp_release(filter);
    error = -failed;
    return nullptr;
  }
  return filter;
}

// The filter compiled for the kernel, empty when it cannot be.
std::vector<sock_filter> Compile(Rules rules) {
  int error = 0;
  scmp_filter_ctx filter = BuildFilter(rules, error);
  std::vector<sock_filter> program;
  if (filter == nullptr) return program;
  const UniqueFd fd(::memfd_create("dwv-filter", MFD_CLOEXEC));
  if (fd && seccomp_export_bpf(filter, fd.Get()) == 0) {
    const off_t size = ::lseek(fd.Get(), 0, SEEK_END);
    program.resize(static_cast<std::size_t>(size > 0 ? size : 0) / sizeof(sock_filter));
    const std::size_t bytes = program.size() * sizeof(sock_filter);
    if (program.empty() || ::pread(fd.Get(), program.data(), bytes, 0) != static_cast<ssize_t>(bytes)) program.clear();
  }
  seccomp_release(filter);
  return program;
}

// Puts a compiled filter on this process (with no_new_privs); 0 or errno.
int Load(std::vector<sock_filter>& program) {
  struct sock_fprog fprog {};
  fprog.len = static_cast<unsigned short>(program.size());
  fprog.filter = program.data();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0)
    return 0;
  return errno;
}

}  // namespace

void PrepareSyscallFilter() {
  gPrepared = Compile(Rules::kAll);
  gPreparedAhead = Compile(Rules::kAllButMounts);
  gPreparedRest = Compile(Rules::kMounts);
  if (gPreparedAhead.empty() || gPreparedRest.empty()) {
    gPreparedAhead.clear();
    gPreparedRest.clear();
  }
}

bool RefuseSyscallsAhead() {
  if (gAheadInForce || gPreparedAhead.empty()) return gAheadInForce;
  if (Load(gPreparedAhead) != 0) return false;
  SkipLeakCheckAtExit();
  gAheadInForce = true;
  return true;
}

SyscallFilter RefuseSyscalls() {
  SkipLeakCheckAtExit();
  SyscallFilter result;
  std::vector<sock_filter>& program = gAheadInForce ? gPreparedRest : gPrepared;
  if (!program.empty()) {
    result.error = Load(program);
    result.inForce = result.error == 0;
    return result;
  }
  scmp_filter_ctx filter = BuildFilter(Rules::kAll, result.error);
  if (filter == nullptr) return result;
  const int failed = seccomp_load(filter);
  seccomp_release(filter);
  if (failed != 0) {
    result.error = -failed;
    return result;
  }
  result.inForce = true;
  return result;
}

std::string SyscallFilterNote(const SyscallFilter& filter) {
  if (filter.inForce) return {};
  std::string note = "dwvcmd: not in force: the seccomp filter (";
  note.append(filter.error == EINVAL || filter.error == ENOSYS ? "the kernel has no seccomp filters"
                                                               : std::strerror(filter.error));
  return note.append("); ");
}

}  // namespace dwv::cmd

