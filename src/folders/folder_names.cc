#include "folders/folder_names.h"

#include <fcntl.h>
#include <unistd.h>

namespace dwv {

DIR* OpenFolderListing(int dirFd) {
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder whose mode no longer lets it be opened for reading still lists
  // through a copy of a handle opened for reading before.
  if (fd < 0) {
    fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) ::close(fd);
  return listing;
}

std::vector<std::string> FolderNames(int dirFd, bool (*keep)(std::string_view name)) {
  std::vector<std::string> names;
  DIR* listing = OpenFolderListing(dirFd);
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (keep == nullptr || keep(name)) names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace dwv
