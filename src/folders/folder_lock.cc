#include "folders/folder_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dos/environment.h"
#include "handles/unique_fd.h"
#include "pc/display.h"

namespace dwv {

namespace {

constexpr long long kDefaultWaitSeconds = 300;

// The lock this run holds, kept for the rest of the process (or until
// UnlockFolder): the lock file open, and the folder and name it has there.
struct HeldLock {
  UniqueFd file;
  UniqueFd place;
  std::string name;
};
HeldLock gHeld;

// Where the lock folder is made; empty: this user's own.
std::string gPlaceParent;
std::string gPlaceName;

void OwnPlace(std::string& parent, std::string& name) {
  if (!gPlaceParent.empty()) {
    parent = gPlaceParent;
    name = gPlaceName;
    return;
  }
  const uid_t uid = ::geteuid();
  if (uid == 0) {
    // Only root may write /run, so no one can put a folder there first.
    parent = "/run";
    name = "dirweave";
  } else {
    parent = "/tmp";
    name = "dirweave-" + std::to_string(uid);
  }
}

// The lock folder, made if missing, when it is a real folder of this user
// that no one else may write.
UniqueFd OpenPlace() {
  std::string parentPath;
  std::string name;
  OwnPlace(parentPath, name);
  const UniqueFd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return {};
  if (::mkdirat(parent.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) return {};
  UniqueFd place(::openat(parent.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!place || ::fstat(place.Get(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {};
  return place;
}

std::string LockName(const struct stat& folder) {
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx.lock", static_cast<unsigned long long>(folder.st_dev),
                static_cast<unsigned long long>(folder.st_ino));
  return name;
}

// The lock file only this user can open.
bool IsOwnLockFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 077) == 0;
}

bool StillNamed(int place, const std::string& name, const struct stat& held) {
  struct stat now {};
  return ::fstatat(place, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
         now.st_ino == held.st_ino;
}

std::string UserOf(long pid) {
  struct stat st {};
  const std::string proc = "/proc/" + std::to_string(pid);
  if (::stat(proc.c_str(), &st) != 0) return {};
  passwd entry {};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(st.st_uid);
}

void TellHolder(int fd, FolderLockHolder& holder) {
  holder = FolderLockHolder{};
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0) return;
  holder.pid = lock.l_pid;
  holder.user = UserOf(lock.l_pid);
}

}  // namespace

std::string FolderLockPath(int startToken) {
  struct stat folder {};
  if (startToken < 0 || ::fstat(startToken, &folder) != 0) return {};
  std::string parent;
  std::string name;
  OwnPlace(parent, name);
  return parent + "/" + name + "/" + LockName(folder);
}

FolderLockResult TryLockFolder(int startToken, FolderLockHolder* holder) {
  if (gHeld.file) return FolderLockResult::kTaken;
  struct stat folder {};
  if (startToken < 0 || ::fstat(startToken, &folder) != 0) return FolderLockResult::kFailed;
  UniqueFd place = OpenPlace();
  if (!place) return FolderLockResult::kFailed;
  const std::string name = LockName(folder);
  // A run that lets go removes the file it held: a file opened just before
  // that is no longer the lock, and the name is opened again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd file(::openat(place.Get(), name.c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st {};
    if (!file || ::fstat(file.Get(), &st) != 0 || !IsOwnLockFile(st)) return FolderLockResult::kFailed;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(file.Get(), F_SETLK, &lock) != 0) {
      if (errno != EACCES && errno != EAGAIN) return FolderLockResult::kFailed;
      if (holder != nullptr) TellHolder(file.Get(), *holder);
      return FolderLockResult::kBusy;
    }
    if (!StillNamed(place.Get(), name, st)) continue;  // closing it lets go
    gHeld.file = std::move(file);
    gHeld.place = std::move(place);
    gHeld.name = name;
    return FolderLockResult::kTaken;
  }
  return FolderLockResult::kBusy;
}

void UnlockFolder() {
  if (!gHeld.file) return;
  // Removed while still held, so a run that opens the name after this
  // makes a new file, and one that opened this file finds it unnamed.
  struct stat st {};
  if (::fstat(gHeld.file.Get(), &st) == 0 && StillNamed(gHeld.place.Get(), gHeld.name, st))
    ::unlinkat(gHeld.place.Get(), gHeld.name.c_str(), 0);
  gHeld.file.Reset();
  gHeld.place.Reset();
  gHeld.name.clear();
}

long long FolderLockWaitMs() { return SecondsSettingMs("DWV_LOCK_WAIT", kDefaultWaitSeconds, 0); }

long long DosPause(int milliseconds) {
  timespec before {};
  timespec after {};
  ::clock_gettime(CLOCK_MONOTONIC, &before);
  DisplayPaint();  // the picture is current for as long as the wait lasts
  timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  ::nanosleep(&wait, nullptr);  // a signal cuts it short
  ::clock_gettime(CLOCK_MONOTONIC, &after);
  return (after.tv_sec - before.tv_sec) * 1000LL + (after.tv_nsec - before.tv_nsec) / 1000000L;
}

void SetFolderLockPlace(const std::string& parent, const std::string& name) {
  gPlaceParent = parent;
  gPlaceName = name;
}

}  // namespace dwv
