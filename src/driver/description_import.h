#pragma once
// Copying an unpacked FILE_ID.DIZ (preferred) or DESC.SDI into the open
// entry of the directory file: the first line completes the entry line,
// every further line becomes a continuation line.

#include "runtime/short_string.h"

namespace dwv {

// Completes the entry line in every case and deletes the description files.
void ImportDescription();
// Writes the rest of the entry line and the continuation lines from one
// description file.
void CopyDescription(Str255 name);

}  // namespace dwv
