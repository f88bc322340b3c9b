/*
 * Reads a folder's entry names through an open handle: a read handle becomes a rewound directory
 * stream, whose names are filtered and copied out.
 */
#include "folders/folder_names.h"

#include <fcntl.h>
#include <unistd.h>

namespace dwv {

UniqueFd FolderReadHandle(int dirFd) {
  UniqueFd fd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) fd.Reset(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  return fd;
}

UniqueDir OpenFolderListing(int dirFd) {
  // A copy of `dirFd` shares its position: the listing starts at the start.
  UniqueFd fd = FolderReadHandle(dirFd);
  // A copy of an O_PATH handle fails this seek with EBADF, so no listing results.
  if (!fd || ::lseek(fd.Get(), 0, SEEK_SET) != 0) return nullptr;
  UniqueDir listing(::fdopendir(fd.Get()));
  if (listing != nullptr) fd.Release();  // the listing closes it
  return listing;
}

std::vector<std::string> FolderNames(int dirFd, bool (*keep)(std::string_view name)) {
  std::vector<std::string> names;
  const UniqueDir listing = OpenFolderListing(dirFd);
  if (listing == nullptr) return names;
  // Null means the end or a read error alike; names gathered before an error are still returned.
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // `name` points into the entry, which the next readdir may overwrite, so a copy is kept.
    if (keep == nullptr || keep(name)) names.emplace_back(name);
  }
  return names;
}

}  // namespace dwv
