#include "folders/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "pc/display.h"

namespace dwv {

namespace {

// The descriptor the lock is held by, kept open for the rest of the process.
int gLockFd = -1;

}  // namespace

FolderLockResult TryLockFolder(int startToken) {
  if (gLockFd >= 0) return FolderLockResult::kTaken;
  if (startToken < 0) return FolderLockResult::kFailed;
  // The token may be a path-only descriptor, which takes no lock: the
  // folder is opened again through it.
  const int fd = ::openat(startToken, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderLockResult::kFailed;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    gLockFd = fd;
    return FolderLockResult::kTaken;
  }
  const int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK || error == EINTR ? FolderLockResult::kBusy : FolderLockResult::kFailed;
}

void DosPause(int milliseconds) {
  DisplayPaint();  // the picture is current for as long as the wait lasts
  timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  ::nanosleep(&wait, nullptr);  // a signal cuts it short
}

}  // namespace dwv
