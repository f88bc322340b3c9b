#pragma once
// Landlock, the kernel's unprivileged sandbox, as dwvcmd uses it: a process
// restricts itself (and every program it starts afterwards) so that it can
// write only beneath a few folders and into a few files, binds and connects
// no TCP socket, and signals or reaches through abstract Unix sockets no
// process outside its own domain. Reading and executing stay allowed
// everywhere. Each kernel reports the highest ABI version it knows; the
// rules use what that version offers and leave out the rights it lacks.

#include <cstdint>
#include <string>
#include <vector>

namespace dwv::cmd {

// The kernel's Landlock: the ABI version it reports, or 0 with the errno
// of the failed probe (ENOSYS: not built in; EOPNOTSUPP: turned off at boot;
// EPERM: refused by a seccomp filter or similar).
struct LandlockSupport {
  int abi = 0;
  int error = 0;
};
LandlockSupport ProbeLandlock();

// What a restricted process may still write: everything beneath each folder
// (handles, O_PATH is enough) but device nodes, FIFOs and sockets, and the
// content of each file (a handle of a non-folder, such as /dev/null).
// `renamesAcrossFolders`: the command moves files from one folder to another
// inside its folders, which Landlock ABI 1 always refuses.
struct WriteRules {
  std::vector<int> folders;
  std::vector<int> files;
  bool renamesAcrossFolders = false;
};

// What a restriction put in force.
struct Confinement {
  int abi = 0;                 // the ABI the rules were made for; 0: none
  int error = 0;               // errno when Landlock is missing or refused the rules
  bool writes = false;         // writing, making and removing outside the rules refused
  bool truncation = false;     // truncating a file outside the rules refused (ABI 3)
  bool tcp = false;            // TCP bind and connect refused (ABI 4)
  bool scoped = false;         // signals and abstract Unix sockets kept inside (ABI 6)
  bool renameRefused = false;  // ABI 1 with renamesAcrossFolders: writes left open
};

// The access rights of the rules for an ABI version (0 for a version below 1):
// what the ruleset handles (so refuses unless a rule allows it), what a
// folder rule allows and what a file rule allows.
std::uint64_t HandledFileAccess(int abi);
std::uint64_t FolderAccess(int abi);
std::uint64_t FileAccess(int abi);
std::uint64_t HandledNetAccess(int abi);
std::uint64_t Scopes(int abi);

// Restricts this process for good with the rules of `kernel.abi` (at most
// what the kernel reports; a lower one drops the newer rights). Sets
// no-new-privileges first, as an unprivileged restriction requires. Without
// Landlock (abi 0), or when the kernel refuses, nothing is restricted and
// the result says why. The handles in `rules` are not closed.
Confinement RestrictWrites(const LandlockSupport& kernel, const WriteRules& rules);

// The run log's note of what a restriction left out, "" when everything is
// in force: e.g. "dwvcmd: Landlock ABI 3, not in force: TCP rules; ".
std::string ConfinementNote(const Confinement& confinement);

}  // namespace dwv::cmd
