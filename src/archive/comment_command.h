#pragma once
// Setting or removing the comment of ARJ and ZIP archives, with the archiver
// run in the command window.

#include "runtime/short_string.h"

namespace dwv {

// The comment command for the archive, or an empty text when none is to
// run: no comment option is set, the path names no ARJ or ZIP archive (by
// the extension of its last component), a comment is to be set but no
// comment file was given, or the line would be longer than 128 characters
// (a cut line could name another archive).
Str255 CommentCommandLine(Str255 archivePath, Str255 commentFile, bool insertComment, bool deleteComment);

// Sets or removes the archive comment as the run's comment options say; no
// result, and the cursor is back where it was afterwards.
void ApplyComment(Str255 archivePath, Str255 commentFile);

}  // namespace dwv
