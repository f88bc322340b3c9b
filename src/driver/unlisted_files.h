#pragma once
// The run log's account of the host files of the listed folder that the
// listing leaves out: one line each, "Not listed: NAME (why)", after the
// entry lines. NAME is the host name as the host spells it (UTF-8); a byte
// that is no part of a UTF-8 character, a control character and "\" are
// written as \xNN, so that every line stays one line and names its file.

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/dos_search.h"

namespace dwv {

// The host name as the run log writes it (host text, not CP437).
std::string HostNameForLog(std::string_view hostName);
// One line, without its line end (host text).
std::string UnlistedFileLine(const DosSkippedFile& file);
// Appends the lines of every file the finished search passed over; returns
// how many.
std::size_t LogUnlistedFiles(const DosSearch& search);

}  // namespace dwv
