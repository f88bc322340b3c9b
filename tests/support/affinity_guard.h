#pragma once
// Puts back the processors the test process may run on. A command run in
// this process pins it to one processor (server/command_processor.h); a test
// that runs one holds this guard, so the next test starts from the set the
// process had before.

#include <sched.h>

namespace dwv::testsupport {

struct AffinityGuard {
  cpu_set_t saved;
  bool taken = false;
  AffinityGuard() {
    CPU_ZERO(&saved);
    taken = ::sched_getaffinity(0, sizeof saved, &saved) == 0;
  }
  ~AffinityGuard() {
    if (taken) ::sched_setaffinity(0, sizeof saved, &saved);
  }
  AffinityGuard(const AffinityGuard&) = delete;
  AffinityGuard& operator=(const AffinityGuard&) = delete;
};

}  // namespace dwv::testsupport
