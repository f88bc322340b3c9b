#pragma once
// Spawn attributes for a program started in a session of its own, with an
// empty signal mask and SIGCHLD at its default: the commands and the
// command server start this way.

#include <spawn.h>

namespace dwv {

void InitSessionSpawnAttributes(posix_spawnattr_t& attributes);

}  // namespace dwv
