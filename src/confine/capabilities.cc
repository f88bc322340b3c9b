#include "confine/capabilities.h"

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace dwv::cmd {

namespace {

// The highest capability number this kernel knows: the one before the
// first that PR_CAPBSET_READ refuses (it answers 0 or 1 for a known one).
int LastCapability() {
  static const int last = [] {
    int cap = 0;
    while (cap < 63 && ::prctl(PR_CAPBSET_READ, cap + 1, 0, 0, 0) >= 0) ++cap;
    return cap;
  }();
  return last;
}

// Whether every capability went from the bounding set and the ambient set
// was cleared, as DropCapabilityBounds last found.
bool gBoundsDropped = false;

// Whether DropCapabilityBoundsAhead emptied the bounding set of this process
// (or of the one it was forked from).
bool gBoundsDroppedAhead = false;

// Whether the bounding set is still as DropCapabilityBoundsAhead left it.
// It never grows again but in a new user namespace, which fills it whole:
// the first and the last capability tell.
bool StillDroppedAhead(int last) {
  return gBoundsDroppedAhead && ::prctl(PR_CAPBSET_READ, 0, 0, 0, 0) == 0 &&
         ::prctl(PR_CAPBSET_READ, last, 0, 0, 0) == 0;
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
  bool bounded = true;
  if (!StillDroppedAhead(last)) {
    for (int cap = 0; cap <= last; ++cap) {
      if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) bounded = false;
    }
    // A plain process cannot drop any: the set stays as it is, the full one.
    if (!bounded) bounded = BoundingSetEmpty();
  }
  all = bounded;
  const bool ambient = ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 || errno == EINVAL;
  all = all && ambient;
  gBoundsDropped = bounded && ambient;
  // A root uid gains nothing at exec, a change of uid keeps nothing, and
  // no ambient capability can be raised; each bit locked as it is.
  const unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED |
                             SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                             SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
  if (::prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0) all = false;
  return all;
}

void DropCapabilityBoundsAhead() {
  const int last = LastCapability();
  if (StillDroppedAhead(last)) return;
  // Without CAP_SETPCAP (a plain process outside a user namespace of its
  // own) nothing can be dropped: nothing is tried.
  Sets sets;
  if (!ReadSets(sets) || (sets.data[CAP_TO_INDEX(CAP_SETPCAP)].effective & CAP_TO_MASK(CAP_SETPCAP)) == 0) return;
  gBoundsDroppedAhead = DropCapabilityBounds() && BoundingSetEmpty();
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
  if (gBoundsDropped) return true;
  const int last = LastCapability();
  for (int cap = 0; cap <= last; ++cap) {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) return false;
  }
  return BoundingSetEmpty();
}

}  // namespace dwv::cmd
