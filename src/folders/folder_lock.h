#pragma once
// Runs that share a starting folder take turns. The lock is not taken on
// the folder itself: anyone who can read a folder can lock it and would hold
// every run there. It is a lock file that only this user can open, named by
// the folder's device and inode, in a lock folder of this user's own:
// /run/dirweave for root, /tmp/dirweave-<uid> for anyone else. The lock
// folder is made mode 0700 and used only when it is a real folder (not a
// link) owned by this user that no one else may write; the lock file only
// when it is a regular file of this user with one name and no access for
// others. So runs of one user in one folder take turns and no other user can
// hold them up; runs of different users do not wait for each other (the
// scratch folder of one is foreign to the other, which then lists without
// descriptions and says why, and a directory file one of them writes is
// refused to the other).
//
// The lock is a POSIX record lock: it goes with the process however it ends,
// no child inherits it, and the system tells a waiting run the pid of the
// holder. A run that lets go removes the lock file; a run that takes a lock
// file checks that its name still names it, so a file removed meanwhile is
// never held by two runs.

#include <string>

namespace dwv {

enum class FolderLockResult {
  kTaken,   // this run holds the lock now
  kBusy,    // another run holds it
  kFailed,  // no lock can be had here (no lock is held): the run goes on alone
};

// Who holds the lock, as far as the system tells.
struct FolderLockHolder {
  long pid = 0;      // 0 when not told (a process out of this one's sight)
  std::string user;  // the holder's user name (or number); empty when not told
};

// Tries once, without waiting, to lock the folder `startToken`
// (DosKeepCurrentDir's token). The lock is kept until UnlockFolder or the
// end of the process. When busy, `holder` (if given) is filled in.
FolderLockResult TryLockFolder(int startToken, FolderLockHolder* holder = nullptr);

// Lets go of the lock this run holds, if any, and removes its lock file.
void UnlockFolder();

// The host path of the lock file of the folder open on `startToken` (for
// the tests, which watch a waiting run try it); "" when it cannot be told.
std::string FolderLockPath(int startToken);

// How long a run waits for another in its folder: DWV_LOCK_WAIT seconds (a
// whole number from 0 to 31 days), else 300.
long long FolderLockWaitMs();

// Waits `milliseconds`, or less when a signal arrives, with the screen
// painted up to date first. Returns the milliseconds that passed.
long long DosPause(int milliseconds);

// Tests only: the lock folder is `name` in the folder `parent` instead of
// the one of this user.
void SetFolderLockPlace(const std::string& parent, const std::string& name);

}  // namespace dwv
