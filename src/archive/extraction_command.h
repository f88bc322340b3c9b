#pragma once
// Unpacking the description files of an archive into the current directory
// with the archiver its type calls for, run in the command window.

#include <string>
#include <vector>

#include "runtime/short_string.h"

namespace dwv {

// The archiver command that unpacks FILE_ID.DIZ and DESC.SDI from the
// archive, or an empty text when the path names no known archive type. The
// type is the extension of the path's last component, after the path is cut
// to 79 characters and upper-cased; a relative path gets "..\" in front, so
// it names the same file from inside the scratch directory. A program
// (.EXE) that is a ZIP, ARJ or LHA self-extractor gets the command line of
// that type, decided by its content (the file is read from the current
// directory's point of view); a plain program gets none.
Str255 ExtractionCommandLine(Str255 archivePath);

// The extensions of the archive types that get a command line (besides a
// program that is a self-extractor), upper case.
std::vector<std::string> ExtractionExtensions();

// Unpacks FILE_ID.DIZ and DESC.SDI of the archive into the current
// directory; true when a description file has arrived there. The cursor is
// back where it was afterwards. For a program the run log notes which
// self-extractor type was found, or that there was none.
bool ExtractDescriptions(Str255 archivePath);

}  // namespace dwv
