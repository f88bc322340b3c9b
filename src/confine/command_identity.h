#pragma once
// The user and group a command of a root run runs as. A run as root keeps
// its privileges for its own work; each command it starts runs as an id of
// its own that no user or group has: one number, the same for the user and
// the group, from a range that ids of people, services, containers and
// systemd's dynamic users stay out of. The run takes its number when it
// starts (the first from an offset of its process id that nobody known to
// the system has), gives its scratch folder that group, with room for the
// group only, and each command started in that folder takes the id the
// folder was made for. So whatever a command does, it does as nobody who
// owns a file: files outside its folder are another user's to it.

#include <sys/types.h>

#include <optional>

namespace dwv::cmd {

inline constexpr uid_t kCommandIdFirst = 0x7E000000;  // 2113929216
inline constexpr uid_t kCommandIdCount = 0x10000;

// Whether `id` lies in the range of command ids.
bool IsCommandId(uid_t id);

// The run's command id: taken once, from kCommandIdFirst + the process id
// modulo kCommandIdCount onwards, the first that no user and no group has
// (as the system's name services tell). None when every one is taken.
std::optional<uid_t> RunCommandId();

// The command id the folder open on `folderFd` was made for: a folder of
// root whose group is a command id and only its group may write (mode
// 0770). None for any other folder.
std::optional<uid_t> CommandIdOfFolder(int folderFd);

// Gives a folder of this run to the run's command id: its group becomes
// the id and its mode 0770, so only that id and the run may use it. False
// when it could not be done; nothing to do (true) unless the run is root.
bool ShareFolderWithCommands(int folderFd);

// Becomes `id` as user and group, with no supplementary group, in every
// one of the real, effective and saved ids. Takes CAP_SETUID and
// CAP_SETGID; false when the change did not take.
bool BecomeCommandId(uid_t id);

}  // namespace dwv::cmd
