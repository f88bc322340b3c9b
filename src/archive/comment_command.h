#pragma once
// Setting or removing the comment of ARJ and ZIP archives.

#include "runtime/short_string.h"

namespace dwv {

// Sets or removes the archive comment when a comment option is active and
// the path names an ARJ or ZIP archive; no result.
void ApplyComment(Str255 archivePath, Str255 commentFile);

}  // namespace dwv
