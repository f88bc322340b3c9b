#pragma once
// Settings of the environment that name host paths are fixed once, at start,
// against the starting folder, so that the program and every child it runs
// (in a scratch folder) mean the same files: a relative DWV_RUN_LOG,
// DWV_SCREEN_DUMP or DWV_DRIVE_X becomes absolute, and a relative COMSPEC
// that names a program from the starting folder becomes that program's
// absolute name (on a drive of its own when too long, see dos_comspec.h).

#include <cstdint>
#include <string>

namespace dwv {

void DosSettlePathSettings();

// What COMSPEC names, looked at once from the current directory.
enum class ComspecState {
  kProgram,      // a program file that may be run
  kUnset,        // COMSPEC is not set or empty
  kMissing,      // it names nothing
  kNotProgram,   // it names something that cannot be run (a folder, a file without execute permission)
};
ComspecState DosCheckComspec();

}  // namespace dwv
