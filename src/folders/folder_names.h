#pragma once
// Listing a folder through a handle: a listing of its own (the handle may be
// O_PATH and keeps its position), "." and ".." left out.

#include <dirent.h>

#include <string>
#include <string_view>
#include <vector>

namespace dwv {

// A listing of the folder open on `dirFd`, for readdir; nullptr when it
// cannot be read. The caller closes it with closedir.
DIR* OpenFolderListing(int dirFd);

// The names in the folder open on `dirFd`, in listing order; only those
// `keep` accepts when it is given. Empty when it cannot be read.
std::vector<std::string> FolderNames(int dirFd, bool (*keep)(std::string_view name) = nullptr);

}  // namespace dwv
