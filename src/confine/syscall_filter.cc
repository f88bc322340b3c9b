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

// Refused whatever their arguments.
constexpr const char* kRefused[] = {
    "ptrace",        "process_vm_readv", "process_vm_writev", "pidfd_getfd",   "mount",
    "umount",        "umount2",          "pivot_root",        "fsopen",        "fsconfig",
    "fsmount",       "fspick",           "move_mount",        "open_tree",     "open_tree_attr",
    "mount_setattr", "unshare",          "setns",             "keyctl",        "add_key",
    "request_key",   "bpf",              "perf_event_open",   "userfaultfd",   "io_uring_setup",
    "io_uring_enter", "io_uring_register",
};

// A call this libseccomp knows by name (a newer one than it knows is left
// out: the kernel's own checks stand for it), refused with `error`.
int Refuse(scmp_filter_ctx filter, const char* name, int error, unsigned count = 0,
           const scmp_arg_cmp* compare = nullptr) {
  const int call = seccomp_syscall_resolve_name(name);
  if (call == __NR_SCMP_ERROR) return 0;
  return seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(static_cast<unsigned>(error)), call, count, compare);
}

int AddRules(scmp_filter_ctx filter) {
  int failed = 0;
  const auto check = [&failed](int result) {
    if (result != 0 && failed == 0) failed = result;
  };
  for (const char* name : kRefused) check(Refuse(filter, name, EPERM));
  check(Refuse(filter, "socket", EACCES));
  const scmp_arg_cmp notUnix = SCMP_A0(SCMP_CMP_NE, AF_UNIX);
  check(Refuse(filter, "socketpair", EACCES, 1, &notUnix));
  // An ioctl request is an int: the upper half of the register is not
  // looked at by the kernel, nor here.
  for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
    const scmp_arg_cmp is = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffUL, request);
    check(Refuse(filter, "ioctl", EPERM, 1, &is));
  }
  for (const unsigned long flag : kNamespaceFlags) {
    const scmp_arg_cmp has = SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag);
    check(Refuse(filter, "clone", EPERM, 1, &has));
  }
  check(Refuse(filter, "clone3", ENOSYS));
  return failed;
}

// The filter as the kernel takes it, compiled once by PrepareSyscallFilter.
std::vector<sock_filter> gPrepared;

// The filter built with libseccomp; null with `error` set when it cannot be.
scmp_filter_ctx BuildFilter(int& error) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  // The kernel's own errno when it refuses the filter, not libseccomp's
  // ECANCELED.
  int failed = seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
  // A binary tree of the calls rather than a list: the kernel runs the
  // filter for every call number when it takes it (its action cache), and
  // for every call after; a tree is several times faster at both.
  if (failed == 0) failed = seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
#if defined(__x86_64__)
  // 32-bit and x32 programs reach the kernel by other numbers: the same
  // rules for them, rather than killing such a program outright.
  for (const std::uint32_t arch : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
    const int added = seccomp_arch_add(filter, arch);
    if (added != 0 && added != -EEXIST && failed == 0) failed = added;
  }
#endif
  if (failed == 0) failed = AddRules(filter);
  if (failed != 0) {
    seccomp_release(filter);
    error = -failed;
    return nullptr;
  }
  return filter;
}

}  // namespace

void PrepareSyscallFilter() {
  int error = 0;
  scmp_filter_ctx filter = BuildFilter(error);
  if (filter == nullptr) return;
  const UniqueFd fd(::memfd_create("dwv-filter", MFD_CLOEXEC));
  if (fd && seccomp_export_bpf(filter, fd.Get()) == 0) {
    const off_t size = ::lseek(fd.Get(), 0, SEEK_END);
    std::vector<sock_filter> program(static_cast<std::size_t>(size > 0 ? size : 0) / sizeof(sock_filter));
    const std::size_t bytes = program.size() * sizeof(sock_filter);
    if (!program.empty() && ::pread(fd.Get(), program.data(), bytes, 0) == static_cast<ssize_t>(bytes))
      gPrepared.swap(program);
  }
  seccomp_release(filter);
}

SyscallFilter RefuseSyscalls() {
  SkipLeakCheckAtExit();
  SyscallFilter result;
  if (!gPrepared.empty()) {
    struct sock_fprog program {};
    program.len = static_cast<unsigned short>(gPrepared.size());
    program.filter = gPrepared.data();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) {
      result.inForce = true;
    } else {
      result.error = errno;
    }
    return result;
  }
  scmp_filter_ctx filter = BuildFilter(result.error);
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

