#pragma once
// Runs that share a starting folder take turns: a run that makes scratch
// folders holds an exclusive lock on the starting folder itself (flock on
// the folder's own descriptor), so no lock file is ever listed or left
// behind, and the lock goes with the process however it ends.

#include <cstdint>

namespace dwv {

enum class FolderLockResult {
  kTaken,   // this run holds the lock now
  kBusy,    // another run holds it
  kFailed,  // the folder cannot be locked (no lock is held)
};

// Tries once, without waiting, to lock the folder `startToken`
// (DosKeepCurrentDir's token). The lock is kept until the process ends.
FolderLockResult TryLockFolder(int startToken);

// Waits `milliseconds`, or less when a signal arrives, with the screen
// painted up to date first.
void DosPause(int milliseconds);

}  // namespace dwv
