/*
 * Resolves a path in user space, holding a descriptor for the folder reached so far and a queue of
 * names still to walk. A link's target is put at the front of that queue, so its names pass the
 * same checks as those of the original path. The last name is opened without truncation, examined
 * through its own descriptor, and only then emptied if asked.
 */
#include "handles/guarded_open.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

namespace dwv {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

bool SharedSticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

GuardedFile Failed(int error) {
  GuardedFile file;
  file.fault = GuardFault::kSystem;
  file.error = error;
  return file;
}

GuardedFile Refused(GuardFault fault) {
  GuardedFile file;
  file.fault = fault;
  file.error = EACCES;
  return file;
}

// Puts the names of `path` before those still waiting: "/a//b/" ahead of "c" gives a, b, c.
// Slashes leave no trace, so the caller must itself move to the root for an absolute path.
void PushPath(std::deque<std::string>& names, std::string_view path) {
  std::deque<std::string> front;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) front.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  names.insert(names.begin(), front.begin(), front.end());
}

UniqueFd OpenRoot() { return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// The link `name` in `folder` may be followed: the kernel's rule for a
// sticky world-writable folder.
bool MayFollow(int folder, const std::string& name) {
  struct stat dir {};
  struct stat link {};
  if (::fstat(folder, &dir) != 0 || ::fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!SharedSticky(dir)) return true;
  return link.st_uid == dir.st_uid || link.st_uid == ::geteuid();
}

}  // namespace

GuardedFile OpenGuarded(std::string_view path, int flags, mode_t mode) {
  if (path.empty()) return Failed(ENOENT);
  const bool truncate = (flags & O_TRUNC) != 0;
  const bool noFollowLast = (flags & O_NOFOLLOW) != 0 || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  // O_TRUNC is held back because the kernel would empty the file before its link count could be
  // checked.
  const int lastFlags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC;

  UniqueFd folder(path[0] == '/' ? OpenRoot() : UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)));
  if (!folder) return Failed(errno);
  std::deque<std::string> names;
  PushPath(names, path);
  if (names.empty()) names.emplace_back(".");  // "/" itself
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const bool last = names.empty();
    if (name == "." && !last) continue;

    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(folder.Get(), name.c_str(), target, sizeof target);
    // A failure here is not reported: the name may be no link, or may not exist yet and be created
    // by the open below, which gives its own error.
    if (length >= 0) {
      if (last && noFollowLast) return Failed((flags & O_EXCL) != 0 ? EEXIST : ELOOP);
      if (!MayFollow(folder.Get(), name)) return Refused(GuardFault::kPlantedLink);
      // Counted over the whole walk, so a loop of links ends with ELOOP at the 41st.
      if (++links > kMaxLinks) return Failed(ELOOP);
      // A target that fills the buffer may have been cut off, and a cut path must not be followed.
      if (static_cast<std::size_t>(length) >= sizeof target) return Failed(ENAMETOOLONG);
      const std::string_view to(target, static_cast<std::size_t>(length));
      if (to.empty()) return Failed(ENOENT);
      // A relative target is walked from the folder that holds the link, so `folder` changes only
      // for an absolute one.
      if (to[0] == '/') {
        folder = OpenRoot();
        if (!folder) return Failed(errno);
      }
      PushPath(names, to);
      if (names.empty()) names.emplace_back(".");
      continue;
    }
    // Not a link (or nothing of that name): opened without following one, so
    // a link put there meanwhile fails instead of being followed unchecked.
    if (!last) {
      UniqueFd next(::openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return Failed(errno);
      folder = std::move(next);
      continue;
    }
    UniqueFd fd(::openat(folder.Get(), name.c_str(), lastFlags, mode));
    if (!fd) return Failed(errno);
    struct stat file {};
    struct stat dir {};
    if (::fstat(fd.Get(), &file) != 0 || ::fstat(folder.Get(), &dir) != 0) return Failed(errno);
    // The folder is the one the name was opened in, even after links. A file just created has one
    // name and passes.
    if (SharedSticky(dir) && S_ISREG(file.st_mode) && file.st_nlink > 1)
      return Refused(GuardFault::kSharedHardLink);
    if (truncate && S_ISREG(file.st_mode) && ::ftruncate(fd.Get(), 0) != 0) return Failed(errno);
    GuardedFile opened;
    opened.fd = std::move(fd);
    return opened;
  }
  // Every `continue` leaves a name in the queue, so the loop itself ends only by returning.
  return Failed(ENOENT);
}

}  // namespace dwv
