#pragma once
// DOS path names on a POSIX host. `\` and `/` both separate components,
// repeated separators collapse, "." is skipped and ".." steps back (never
// above the root it started from). A leading separator means the host root.
// "X:" (a letter and a colon) names drive X, mapped to the host directory in
// the environment variable DWV_DRIVE_X (X upper case); an unset or empty one
// is error 15. "X:\A" and "X:A" both mean A in that directory: there is no
// per-drive current directory. Without a drive or leading separator a path is
// relative to the current directory, and so is the host path produced.
//
// A DOS path is CP437 text; host names are matched by their DOS names (see
// host_name.h), component by component: an exact spelling first, else the
// first host name in byte order whose DOS name is the same without regard to
// case (folded with the country upper-case map: "café" meets "CAFE", while
// "CAFÉ" stays apart). Host names with a character CP437 lacks are never
// reached. The last component may be missing (a name to create): it is then
// taken as written, spelled in UTF-8. A middle component that is missing or
// no directory is error 3. An empty path is error 2. The path ends at a zero
// byte, as a DOS name does. The host path produced holds the host's own
// spellings.

#include <cstdint>
#include <string>
#include <string_view>

namespace dwv {

// What a missing last component means: a name to look up without regard to
// case (kMatch), or a new name to create (kCreate). For a new name only the
// all-upper (country map) and all-lower (ASCII) spellings are looked for
// instead of reading the whole directory, so a mixed-case variant does not
// stop the creation.
enum class DosLastName { kMatch, kCreate };

std::uint16_t DosResolvePath(std::string_view dosPath, std::string& hostPath,
                             DosLastName lastName = DosLastName::kMatch);

// The current directory as a host path.
std::uint16_t DosGetCurrentDir(std::string& hostPath);

// Keeps the current directory so that it can be made current again whatever
// its name holds and wherever the program has gone since.
std::uint16_t DosKeepCurrentDir(int& token);
std::uint16_t DosReturnToDir(int token);

}  // namespace dwv
