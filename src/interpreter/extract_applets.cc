#include "interpreter/archivers.h"

namespace dwv::cmd {

// Not in yet: every extraction command line is refused.
int PkunpakMain(const Args&) { return kBadCommandLine; }
int ArjMain(const Args&) { return kBadCommandLine; }
int LhaMain(const Args&) { return kBadCommandLine; }
int PakMain(const Args&) { return kBadCommandLine; }
int PkunzipMain(const Args&) { return kBadCommandLine; }
int ZooMain(const Args&) { return kBadCommandLine; }

}  // namespace dwv::cmd
