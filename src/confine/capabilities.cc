#include "confine/capabilities.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace dwv::cmd {

namespace {

// The highest capability number this kernel knows: what it says in
// /proc, else the first number PR_CAPBSET_READ refuses, less one.
int LastCapability() {
  const int fd = ::open("/proc/sys/kernel/cap_last_cap", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[16] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    int value = 0;
    bool digits = got > 0;
    for (ssize_t i = 0; i < got && text[i] != '\n'; ++i) {
      if (text[i] < '0' || text[i] > '9') digits = false;
      value = value * 10 + (text[i] - '0');
    }
    if (digits && value >= 0 && value < 64) return value;
  }
  int cap = 0;
  while (cap < 63 && ::prctl(PR_CAPBSET_READ, cap + 1, 0, 0, 0) >= 0) ++cap;
  return cap;
}

struct Sets {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

bool ReadSets(Sets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, sets.data) == 0;
}

}  // namespace

bool DropCapabilityBounds() {
  bool all = true;
  const int last = LastCapability();
  for (int cap = 0; cap <= last; ++cap) {
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) all = false;
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) all = false;
  // A root uid gains nothing at exec, a change of uid keeps nothing, and
  // no ambient capability can be raised; each bit locked as it is.
  const unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED |
                             SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                             SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
  if (::prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0) all = false;
  return all;
}

bool ClearCapabilitySets() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capset, &header, none) == 0;
}

bool BoundingSetEmpty() {
  const int last = LastCapability();
  for (int cap = 0; cap <= last; ++cap) {
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 0) return false;
  }
  return true;
}

bool HoldsNoCapability() {
  Sets sets;
  if (!ReadSets(sets)) return false;
  for (const __user_cap_data_struct& part : sets.data) {
    if (part.effective != 0 || part.permitted != 0 || part.inheritable != 0) return false;
  }
  const int last = LastCapability();
  for (int cap = 0; cap <= last; ++cap) {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) return false;
  }
  return BoundingSetEmpty();
}

}  // namespace dwv::cmd
