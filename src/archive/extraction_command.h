#pragma once
// Unpacking the description files of an archive into the current directory
// with the archiver its type calls for, run in the command window.

#include <memory>
#include <string>
#include <vector>

#include "exec/command_ahead.h"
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
// `ahead`, when given, is the command started for it ahead of its turn: it
// is adopted when it still is the archive's command.
bool ExtractDescriptions(Str255 archivePath, std::unique_ptr<CommandAhead> ahead = nullptr);

// Starts the archive's command ahead of its turn, in the current directory,
// through the command server's slot `slot`; null when there is none or it
// cannot be started ahead.
std::unique_ptr<CommandAhead> StartExtractionAhead(Str255 archivePath, int slot);

}  // namespace dwv
