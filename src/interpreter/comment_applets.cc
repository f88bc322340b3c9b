#include "interpreter/archivers.h"

namespace dwv::cmd {

// Not in yet: every comment command line is refused.
int PkzipMain(const Args&) { return kBadCommandLine; }
int ArjCommentMain(const std::string&, const std::string&) { return kBadCommandLine; }

}  // namespace dwv::cmd
