#pragma once
// COMSPEC where the host does not set it. DOS always names its command
// interpreter in the environment; a POSIX system never does, so at start the
// platform supplies the dwvcmd beside the running executable (or the
// install's ../libexec/dirweave/dwvcmd). A COMSPEC that is set is used as it
// stands. A program path holds at most 79 characters, so when the real path
// is longer, COMSPEC becomes "X:\dwvcmd" on a drive of its own: the last
// letter from Z down to D whose DWV_DRIVE_ variable is unset is mapped to the
// interpreter's folder, and children inherit the mapping with COMSPEC.

#include <string>
#include <string_view>

namespace dwv {

inline constexpr std::size_t kDosMaxProgramPath = 79;

// What to put into the environment for an interpreter found at `hostPath`:
// COMSPEC, and the drive variable and folder when the path is too long
// (both empty otherwise). False when no drive letter is free.
struct ComspecSupply {
  std::string comspec;
  std::string driveVariable;
  std::string driveFolder;
};
bool ComspecFor(const std::string& hostPath, ComspecSupply& supply);

// At start: supplies COMSPEC for the running executable (/proc/self/exe)
// unless the environment sets it (an empty COMSPEC counts as unset). True
// when COMSPEC is set afterwards.
bool DosSupplyComspec();
// The same for the executable at `exePath`.
bool DosSupplyComspecFor(std::string_view exePath);

}  // namespace dwv
