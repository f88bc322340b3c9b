#pragma once
// Removing a folder with everything it holds, through handles only: every
// folder is opened from its parent's handle without following a link, and a
// link is removed as a link, so a name swapped for a symlink never leads the
// removal anywhere else. A folder of this user made without the rights to
// empty it (a tool may make one) is opened up first. Folders nested deeper
// than kFolderTreeMaxDepth are left (each level holds a descriptor).
//
// Async-signal-safe: no allocation, no locks, directory entries read with
// getdents64 into a buffer on the stack, so an end signal's handler removes
// trees the same way the normal paths do.

namespace dwv {

inline constexpr int kFolderTreeMaxDepth = 32;

// Removes everything inside the folder open on `dirFd` (a handle of any
// kind, O_PATH too); the folder itself stays. Whether it is empty now.
bool RemoveFolderContents(int dirFd);

// Removes `name` (one component) in the folder open on `parentFd`: a folder
// with what it holds, anything else (a link too) unlinked. Whether the name
// is gone now.
bool RemoveFolderTree(int parentFd, const char* name);

}  // namespace dwv
