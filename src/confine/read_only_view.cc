#include "confine/read_only_view.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

bool SameFolder(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

ReadOnlyView MakeReadOnlyView(const std::vector<int>& writable, bool ownNamespace) {
  ReadOnlyView view;
  if (!ownNamespace) {
    view.error = EPERM;
    return view;
  }
  // A copy of each folder's mount, taken while it is as it was (writable,
  // unless the system has it read-only itself) and kept apart from the
  // tree, so that making the tree read-only leaves the copies alone; each
  // is then put on its folder. Nothing changes unless every copy is had.
  std::vector<UniqueFd> copies;
  for (const int folder : writable) {
    UniqueFd copy(::open_tree(folder, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
    if (!copy) {
      view.error = errno;
      return view;
    }
    copies.push_back(std::move(copy));
  }
  struct mount_attr readOnly {};
  readOnly.attr_set = MOUNT_ATTR_RDONLY;
  bool all = ::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &readOnly, sizeof readOnly) == 0;
  if (!all) view.error = errno;
  const UniqueFd here(all ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
  for (std::size_t i = 0; all && i < copies.size(); ++i) {
    if (::move_mount(copies[i].Get(), "", writable[i], "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
      view.error = errno;
      all = false;
      break;
    }
    // The current directory still lies on the read-only mount below: it
    // moves onto the copy.
    if (here && SameFolder(here.Get(), writable[i]) && ::fchdir(copies[i].Get()) != 0) {
      view.error = errno;
      all = false;
    }
  }
  view.inForce = all;
  return view;
}

std::string ReadOnlyViewNote(const ReadOnlyView& view) {
  if (view.inForce) return {};
  return std::string("dwvcmd: not in force: the read-only view outside its folders (") +
         (view.error != 0 ? std::strerror(view.error) : "no mount namespace of its own") + "); ";
}

}  // namespace dwv::cmd
