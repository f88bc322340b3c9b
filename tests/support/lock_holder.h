#pragma once
// Processes that hold a lock for a test while it runs: a child that takes a
// run's folder lock (TryLockFolder, in the lock folder of this user or in
// one given), or a child that, as another user, holds flock on a folder.
// Each holds the lock once Hold... returns true; the holder lets go (and
// ends) when the test releases it, as a run that ends does, and is killed
// when it does not end in time.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "folders/folder_lock.h"
#include "support/bounded_wait.h"

namespace dwv::testsupport {

class LockHolder {
 public:
  LockHolder() = default;
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { Release(); }

  // Takes the folder lock of `folder` in a child. With `placeParent`, the
  // lock folder is `placeName` there (SetFolderLockPlace).
  bool HoldFolderLock(const std::string& folder, const std::string& placeParent = "",
                      const std::string& placeName = "") {
    return Start([&] {
      if (!placeParent.empty()) SetFolderLockPlace(placeParent, placeName);
      const int token = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      return TryLockFolder(token) == FolderLockResult::kTaken;
    });
  }

  // Holds flock (shared with `shared`, else exclusive) on `folder` as user
  // and group `id`, as `flock -s` run by that user would.
  bool HoldFlockAs(const std::string& folder, uid_t id, bool shared) {
    return Start([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return false;
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      return fd >= 0 && ::flock(fd, shared ? LOCK_SH : LOCK_EX) == 0;
    });
  }

  pid_t Pid() const { return pid_; }

  // Lets the holder end (which lets go of its lock) and waits for it.
  int Release() {
    if (pid_ <= 0) return -1;
    ::close(release_);
    const int status = WaitBounded(pid_, 10000);
    pid_ = -1;
    return status;
  }

 private:
  template <typename Take>
  bool Start(Take take) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0) return false;
    if (::pipe(release) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char taken = take() ? 'y' : 'n';
      if (::write(ready[1], &taken, 1) != 1) ::_exit(3);
      char byte = 0;
      while (::read(release[0], &byte, 1) > 0) {
      }
      UnlockFolder();  // as a run that ends lets go
      ::_exit(taken == 'y' ? 0 : 2);
    }
    ::close(ready[1]);
    ::close(release[0]);
    pid_ = child;
    release_ = release[1];
    pollfd wait{ready[0], POLLIN, 0};
    char taken = 0;
    const bool held = ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &taken, 1) == 1 && taken == 'y';
    ::close(ready[0]);
    return held;
  }

  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace dwv::testsupport
