#include "folders/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "folders/folder_names.h"
#include "handles/unique_fd.h"

namespace dwv {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Listings are read again from the start while a pass removed something:
// names removed during a listing may shift what the next read gives.
constexpr int kMaxPasses = 64;

// Room for a few dozen entries per read; one buffer per level on the stack.
constexpr unsigned kListingBytes = 2048;

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

bool EmptyAt(int fd, int depth);

bool RemoveAt(int parentFd, const char* name, int depth) {
  if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return true;
  // Linux refuses a folder with EISDIR, POSIX allows EPERM.
  if (errno != EISDIR && errno != EPERM) return false;
  struct stat st {};
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode) || depth >= kFolderTreeMaxDepth) return false;
  if (st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700) ::fchmodat(parentFd, name, 0700, 0);
  {
    const UniqueFd fd(::openat(parentFd, name, kDirFlags));
    if (!fd) return false;
    EmptyAt(fd.Get(), depth + 1);
  }
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Entries of the folder open on `fd` are at `depth`.
bool EmptyAt(int fd, int depth) {
  alignas(8) char listing[kListingBytes];
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    bool sawAny = false;
    bool removedAny = false;
    while (true) {
      const long got = ::syscall(SYS_getdents64, fd, listing, sizeof listing);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(listing + at);
        at += entry->d_reclen;
        if (IsDotName(entry->d_name)) continue;
        sawAny = true;
        if (RemoveAt(fd, entry->d_name, depth)) removedAny = true;
      }
    }
    if (!sawAny) return true;
    if (!removedAny) return false;
  }
  return false;
}

}  // namespace

bool RemoveFolderContents(int dirFd) {
  // A handle of its own where it can be had, so the caller's handle may be
  // O_PATH and keeps its position.
  const UniqueFd fd = FolderReadHandle(dirFd);
  return fd && EmptyAt(fd.Get(), 0);
}

bool RemoveFolderTree(int parentFd, const char* name) { return RemoveAt(parentFd, name, 0); }

}  // namespace dwv
