#pragma once
// Putting a seccomp filter on this process (and what it runs after), with
// no privilege: how a test takes a kernel feature away from a child.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>

namespace dwv::testsupport {

// False when seccomp filters are not available here.
template <std::size_t N>
bool InstallSeccompFilter(struct sock_filter (&filter)[N]) {
  struct sock_fprog program {};
  program.len = static_cast<unsigned short>(N);
  program.filter = filter;
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace dwv::testsupport
