/*
 * Picks an unused id for a run, marks a folder with it and switches a process to it. RunCommandId
 * finds the number, ShareFolderWithCommands writes it into the folder's group, CommandIdOfFolder
 * reads it back from there, and BecomeCommandId takes on the id it is given. The folder itself
 * thus carries the number between the steps.
 */
#include "confine/command_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace dwv::cmd {

namespace {

// Whether the system's name services know `id` as a user or as a group.
bool Known(uid_t id) {
  std::vector<char> buffer(16384);
  struct passwd user {};
  struct passwd* foundUser = nullptr;
  // A lookup that fails counts as known, so an id is taken only when both lookups succeed and find
  // nobody.
  if (::getpwuid_r(id, &user, buffer.data(), buffer.size(), &foundUser) != 0 || foundUser != nullptr) return true;
  struct group group {};
  struct group* foundGroup = nullptr;
  return ::getgrgid_r(static_cast<gid_t>(id), &group, buffer.data(), buffer.size(), &foundGroup) != 0 ||
         foundGroup != nullptr;
}

}  // namespace

bool IsCommandId(uid_t id) { return id >= kCommandIdFirst && id - kCommandIdFirst < kCommandIdCount; }

std::optional<uid_t> RunCommandId() {
  static const std::optional<uid_t> taken = []() -> std::optional<uid_t> {
    // Process id 70000 gives 4464, so 2113933680 is tried first; the modulo below wraps the search
    // to the start of the range.
    const uid_t start = static_cast<uid_t>(::getpid()) % kCommandIdCount;
    for (uid_t step = 0; step < kCommandIdCount; ++step) {
      const uid_t id = kCommandIdFirst + (start + step) % kCommandIdCount;
      if (!Known(id)) return id;
    }
    return std::nullopt;
  }();
  return taken;
}

std::optional<uid_t> CommandIdOfFolder(int folderFd) {
  struct stat st {};
  if (::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || !IsCommandId(st.st_gid) ||
      (st.st_mode & 07777) != 0770)
    return std::nullopt;
  return static_cast<uid_t>(st.st_gid);
}

bool ShareFolderWithCommands(int folderFd) {
  if (::geteuid() != 0) return true;
  const std::optional<uid_t> id = RunCommandId();
  // The group changes before the mode, so that 0770 is not granted to the former group.
  return id && ::fchown(folderFd, static_cast<uid_t>(-1), static_cast<gid_t>(*id)) == 0 &&
         ::fchmod(folderFd, 0770) == 0;
}

bool BecomeCommandId(uid_t id) {
  const gid_t group = static_cast<gid_t>(id);
  // The user id goes last: leaving uid 0 normally drops the capability the group calls need.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(id, id, id) != 0)
    return false;
  uid_t real = 0, effective = 0, saved = 0;
  gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
  return ::getresuid(&real, &effective, &saved) == 0 && ::getresgid(&realGroup, &effectiveGroup, &savedGroup) == 0 &&
         real == id && effective == id && saved == id && realGroup == group && effectiveGroup == group &&
         savedGroup == group && ::getgroups(0, nullptr) == 0;
}

}  // namespace dwv::cmd
