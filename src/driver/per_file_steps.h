#pragma once
// The three per-file operations the listing builder calls.

#include "text/short_string.h"

namespace dwv {

// Sets or removes the archive comment of an ARJ or ZIP archive when a
// comment option is active; no result.
void ApplyComment(Str255 archivePath, Str255 commentFile);
// Unpacks FILE_ID.DIZ and DESC.SDI of the archive into the current
// directory; true when a description file has arrived there.
bool ExtractDescriptions(Str255 archivePath);
// Completes the open entry line from the description files in the current
// directory, writes the continuation lines and deletes the files.
void ImportDescription();

}  // namespace dwv
