#pragma once
// How an archive path goes into an archiver's command line: its type from
// the extension of its last component, and the path written so the command
// interpreter reads it as one word naming that file.

#include "runtime/short_string.h"

namespace dwv {

// The extension of the path's last component (after its last "." when that
// lies after the last separator), as written; empty when there is none.
Str255 PathExtension(Str255 path);

// Whether the path is relative to the current directory: no drive letter and
// no leading separator.
bool IsRelativePath(Str255 path);

// The path as one word of a command line: in double quotes when it holds a
// blank or a redirection character, as it stands otherwise.
Str255 CommandWord(Str255 path);

// Whether the text cannot be written as one word at all (it holds a double
// quote).
bool HasQuote(Str255 text);

}  // namespace dwv
