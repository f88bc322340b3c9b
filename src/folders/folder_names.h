#pragma once
// Listing a folder through a handle: a listing of its own (the handle may be
// O_PATH and keeps its position), "." and ".." left out.

#include <dirent.h>

#include <string>
#include <string_view>
#include <vector>

#include "handles/unique_dir.h"
#include "handles/unique_fd.h"

namespace dwv {

// A handle of its own for reading the folder open on `dirFd`: opened anew,
// or, where the folder's mode no longer lets it be opened for reading, a
// copy of `dirFd` (opened for reading before). Empty when neither can be had.
UniqueFd FolderReadHandle(int dirFd);

// A listing of the folder open on `dirFd`, from its start, for readdir; empty when it
// cannot be read. It closes itself.
UniqueDir OpenFolderListing(int dirFd);

// The names in the folder open on `dirFd`, in listing order; only those
// `keep` accepts when it is given. Empty when it cannot be read.
std::vector<std::string> FolderNames(int dirFd, bool (*keep)(std::string_view name) = nullptr);

}  // namespace dwv
