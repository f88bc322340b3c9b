#include "archive/comment_command.h"

namespace dwv {

// The archivers are not wired in yet: no comment is changed.
void ApplyComment(Str255, Str255) {}

}  // namespace dwv
