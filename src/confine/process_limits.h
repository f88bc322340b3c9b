#pragma once
// Resource limits as a command sets them: a limit is lowered, never raised,
// and its hard value with it, so that the process it bounds (or what a
// crafted archive makes of it) cannot raise the soft value back: only the
// hard value bounds a process that wants to get past it.

#include <sys/resource.h>

namespace dwv::cmd {

// Lowers `resource` to `soft` (the value the process meets first) and the
// hard value to `hard` (at least `soft`), each only where it is higher now.
// False when the kernel refused.
bool LowerLimit(int resource, rlim_t soft, rlim_t hard);

}  // namespace dwv::cmd
