#pragma once
// Unpacking the description files of an archive into the current directory.

#include "runtime/short_string.h"

namespace dwv {

// Unpacks FILE_ID.DIZ and DESC.SDI of the archive into the current
// directory; true when a description file has arrived there.
bool ExtractDescriptions(Str255 archivePath);

}  // namespace dwv
