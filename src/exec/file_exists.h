#pragma once
// Two small DOS queries: whether a name denotes an existing file, and the
// value of an environment variable. Neither shows a message or changes state.

#include "runtime/short_string.h"

namespace dwv {

// False for an empty name, a missing file or path, a directory or a volume
// label; true for every other file, read-only and hidden ones included.
bool FileExists(Str255 name);

// The value of the variable, empty when it is not set. Trailing "=" of the
// name are dropped, the name is cut to 31 characters and its letters a-z are
// upper-cased; entries are compared as they are stored.
Str255 GetEnvValue(Str255 name);

}  // namespace dwv
