#pragma once
// Copying an unpacked FILE_ID.DIZ (preferred) or DESC.SDI into the open
// entry of the directory file: the first line completes the entry line,
// every further line becomes a continuation line.

#include "runtime/short_string.h"

namespace dwv {

// What the last import took: the description file it copied ("" when the
// placeholder completed the entry) and how many lines it wrote.
struct ImportOutcome {
  const char* source = "";
  int lines = 0;
};

// Completes the entry line in every case and deletes the description files.
void ImportDescription();
ImportOutcome LastImport();
// Writes the rest of the entry line and the continuation lines from one
// description file.
void CopyDescription(Str255 name);

}  // namespace dwv
