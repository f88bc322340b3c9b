#pragma once
// The system calls a command may not make, refused by a seccomp filter (the
// kernel's own, built with libseccomp) that the command and every program
// it starts keep for good. It covers what Landlock does not:
//
// - no socket of any family (so no TCP, UDP, raw or packet socket, and no
//   Unix socket that could connect to a pathname or abstract address: a
//   local service's socket is as far out of reach as the network);
//   socketpair stays for Unix sockets, connected to each other only;
// - no ptrace, nor reading or writing another process's memory or taking
//   its descriptors;
// - no TIOCSTI or TIOCLINUX on any terminal, so nothing is typed into one;
// - no mount of any kind, no new namespace (unshare, setns, clone with a
//   namespace flag, but for a new PID namespace in a clone that shares its
//   memory, which the kernel refuses to a process without CAP_SYS_ADMIN;
//   clone3, whose flags a filter cannot read, reports ENOSYS so that the C
//   library falls back to clone);
// - no keyrings, bpf, perf_event_open, userfaultfd or io_uring.
//
// Everything else is allowed, so a host archiver that needs none of these
// runs as before. A refused call fails with EPERM (socket and socketpair
// with EACCES, as a permission check of the network stack answers),
// nothing is killed. The filter covers the native calls and, on x86-64,
// those of 32-bit and x32 programs too.

#include <string>

namespace dwv::cmd {

struct SyscallFilter {
  bool inForce = false;
  int error = 0;  // errno when seccomp is missing or refused the filter
};

// Compiles the filter once, ahead, for every process forked from this one
// afterwards (the command server does, as it prepares the archive reader):
// RefuseSyscalls then only hands it to the kernel. It is compiled whole and
// in two parts as well: the rules for the namespace and mount calls that a
// command's confinement steps make (unshare, setns, mount, open_tree,
// mount_setattr, move_mount), for native calls, and all the rest.
void PrepareSyscallFilter();

// Puts on this process for good (with no_new_privs) the part of the filter
// that none of a command's own confinement steps needs: everything but the
// namespace and mount calls they make (and, since those steps are native
// calls, everything for 32-bit and x32 programs). The command server
// does, once, so that the kernel compiles that part once instead of once a
// command: every process forked from it afterwards keeps the part, and
// RefuseSyscalls there puts on only the rest, which refuses with it what
// the whole filter does. False when the part cannot be put on (then
// RefuseSyscalls puts on the whole filter). The server's own work makes
// none of the calls the part refuses; a process it forks before (for a
// program of a command line, run as it is) is not under it.
bool RefuseSyscallsAhead();

// Puts the filter on this process for good (with no_new_privs, which an
// unprivileged filter needs): the whole of it, or the rest of it where
// RefuseSyscallsAhead put its part on.
SyscallFilter RefuseSyscalls();

// The run log's note when the filter is not in force, "" when it is:
// "dwvcmd: not in force: seccomp (...); ".
std::string SyscallFilterNote(const SyscallFilter& filter);

}  // namespace dwv::cmd
