#pragma once
// Opens a host path the way the kernel's link protections
// (fs.protected_symlinks and fs.protected_hardlinks) would have it, whatever
// the machine's sysctl says, so that a name another user planted in a shared
// folder such as /tmp cannot steer a run (of root above all) into a file of
// its choosing:
// - a symlink in a sticky world-writable folder is followed only when its
//   owner is the folder's owner or this process's user; this holds for every
//   link on the way, not only the last name;
// - a file in a sticky world-writable folder that has more than one name
//   (a hard link) is not opened: who made the second name cannot be told,
//   and with the protection off anyone may have linked a file of another
//   owner there.
// The path is walked one name at a time by descriptor, so what is checked is
// what is opened. O_TRUNC is applied only once the file has passed.

#include <sys/types.h>

#include <string_view>

#include "handles/unique_fd.h"

namespace dwv {

enum class GuardFault {
  kNone,
  kPlantedLink,     // a symlink of a stranger in a sticky world-writable folder
  kSharedHardLink,  // a file of more than one name in a sticky world-writable folder
  kSystem,          // the open itself failed: `error` says why
};

struct GuardedFile {
  UniqueFd fd;
  GuardFault fault = GuardFault::kNone;
  int error = 0;  // errno of the failure; EACCES for the two refusals
};

// open(2) of `path` with `flags` (O_CLOEXEC is always added) and `mode`,
// under the rules above. O_NOFOLLOW and O_CREAT|O_EXCL keep their meaning
// for the last name.
GuardedFile OpenGuarded(std::string_view path, int flags, mode_t mode = 0);

}  // namespace dwv
