#pragma once
// The scratch folder of one file's description step, used only through a
// handle on the folder this run made. It is made in the starting folder,
// opened without following a link and checked to be the folder made (a
// directory, owned by this user, empty); it is entered and removed through
// that handle, so a name swapped for a symlink meanwhile never leads the run
// into another folder. Leaving goes back to the starting folder by its own
// handle (DosKeepCurrentDir), never through "..".
//
// Removal takes everything the folder holds (whatever a command left there),
// walking folders by handle and never following a link, and then the folder
// itself, by name only while that name still is the folder made.
//
// Every result is a DOS error code; nothing here writes a message.

#include <cstdint>
#include <string>
#include <string_view>

#include "handles/unique_fd.h"

namespace dwv {

// The names dwvcmd gives what it makes in the scratch folder while it works:
// a folder of its own for a host tool (the prefix and six characters), and
// a hidden file a member is written in before it takes its name (the prefix
// and eight hexadecimal digits). A killed run may leave either behind.
inline constexpr std::string_view kScratchToolFolderPrefix = ".dwvx-";
inline constexpr std::size_t kScratchToolFolderNameSize = 12;
inline constexpr std::string_view kScratchMemberFilePrefix = ".dwvm-";
inline constexpr std::size_t kScratchMemberFileNameSize = 14;

struct ScratchFolder {
  UniqueFd handle;  // the folder made, open; empty when none is held
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string hostName;  // its name in the starting folder, as the host spells it
};

// Why making or using the scratch folder failed, for the run's one line.
enum class ScratchFault {
  kNone,
  kPresent,         // a folder or file of that name is there already
  kNotWritable,     // the starting folder cannot take a new folder
  kReplaced,        // what was made was swapped for something else before it was opened
  kOther,
};

// Makes `name` (a DOS name) in the starting folder `startToken` (the current
// directory) and opens it. A root run gives it to its command id
// (confine/command_identity.h): the group of that id, mode 0770. On failure nothing is held and `fault` says why;
// a folder made but then found replaced is left alone.
std::uint16_t ScratchMake(int startToken, std::string_view name, ScratchFolder& folder, ScratchFault& fault);
// Makes the scratch folder the current directory, so children run in it.
std::uint16_t ScratchEnter(const ScratchFolder& folder);
// Empties the folder through its handle and removes it from `startToken`;
// the handle is released whatever happens. An error when something could not
// be removed or the name no longer is the folder made.
std::uint16_t ScratchRemove(int startToken, ScratchFolder& folder);

// Empties the folder through its handle and keeps it, for the next file.
std::uint16_t ScratchEmpty(ScratchFolder& folder);

// What a scratch folder found at start is.
enum class LeftScratch {
  kNone,      // nothing of that name
  kLeftByRun, // what an interrupted run leaves: removable
  kForeign,   // anything else: kept
};
// Looks at `name` in `startToken` without following links: a directory of
// this user holding at most FILE_ID.DIZ and DESC.SDI (any case, regular
// files) and the interpreter's own tool folders (of this user or, for a
// root run, of a command id) is kLeftByRun. `detail` names
// what makes a kForeign one foreign (DOS text).
LeftScratch ScratchInspect(int startToken, std::string_view name, std::string& detail);
// Removes a kLeftByRun folder (inspected again through the handle it is
// removed by).
std::uint16_t ScratchRemoveLeft(int startToken, std::string_view name);

// Tests only: runs between the making of the folder and its opening.
void SetScratchMadeHook(void (*hook)());

}  // namespace dwv
