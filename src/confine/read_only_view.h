#pragma once
// The file system as a command sees it: every mount read-only, but for the
// folders the command writes in, each made a mount of its own that stays as
// it was (writable, unless the system has it read-only). Landlock refuses writes outside those folders, but no change of
// a file's mode, owner, times or extended attributes (nor does an id
// without privilege, for a file of its own user: a plain user's command
// runs as that user); a read-only mount refuses all of them, to every
// process of the command, whoever owns the file. It lives in the command's
// own mount namespace (process_reaping.h), so nothing outside sees it, and
// a command without capabilities cannot undo it.

#include <string>
#include <vector>

namespace dwv::cmd {

struct ReadOnlyView {
  bool inForce = false;
  int error = 0;  // errno when it could not be made
};

// Makes every mount of this process's mount namespace read-only but the
// folders open on `writable` (handles in that namespace, O_PATH is enough),
// and moves the current directory onto its folder's own mount where it is
// one of them; nothing changes when a folder's mount cannot be copied. Takes CAP_SYS_ADMIN in the mount namespace's user namespace, so
// it comes before the capabilities go. `ownNamespace`: the mount namespace
// is the command's own (otherwise nothing is done).
ReadOnlyView MakeReadOnlyView(const std::vector<int>& writable, bool ownNamespace);

// The run log's note when it is not in force, "" when it is.
std::string ReadOnlyViewNote(const ReadOnlyView& view);

}  // namespace dwv::cmd
