#pragma once
// The one place that decides whether an archive member may be written into
// the current directory, and how: flat (root-level members only), matched
// by name without regard to case, regular files only, written through our
// own descriptor under the name given on the command line, capped in size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "folders/scratch_folder.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

// The most of a description file that is ever written; the rest of the
// member is left unread.
inline constexpr std::uint64_t kMemberCap = 1024 * 1024;

// Whether a name given on the command line can name a member: a plain file
// name (no separator, drive, wildcard, control character, no "." or "..",
// not starting with a character a host tool reads as an option or list).
bool IsPlainMemberName(std::string_view name);

// The index in `wanted` of the name that a stored member name is, or -1.
// The stored name counts only at the archive's root: leading "./" is
// dropped (tar writes them), any other separator (`/` or `\`), a drive, an
// absolute or a ".." name never matches. Compared without regard to case.
int MatchRootMember(std::string_view storedName, const std::vector<std::string>& wanted);

// The index in `wanted` of the name that a stored member name ends in, at
// the root or in a folder of the archive, or -1. `depth` is the number of
// folders above it (0 at the root; "." components do not count). `/` and
// `\` both separate folders. A name with a ".." component, an absolute
// name, a drive or an empty last component never matches.
int MatchMemberInAnyFolder(std::string_view storedName, const std::vector<std::string>& wanted, int& depth);

// Whether a member found at `depth` is taken in place of the one already
// taken at `takenDepth` (-1: none yet): a member at the root wins, else
// the shallowest in a folder; among equals the first in archive order (a
// later one of the same name does not replace it, for every type alike).
bool SupersedesTaken(int depth, int takenDepth);

// The type of a member as its archive states it.
enum class MemberKind { kRegular, kDirectory, kSymlink, kHardLink, kOther };

// The start of the names of the hidden files member files are written in.
inline constexpr const char* kMemberTempPrefix = kScratchMemberFilePrefix.data();

// One member file being written into a directory (by descriptor). The
// bytes go to a hidden file of its own in that directory, which takes the
// name only when it is complete, so a member that fails half way leaves an
// earlier one of the name as it was. A write past the cap is dropped and
// sets `capped`; the file is then cut after its last line end within the
// cap (at the cap when there is none), so a description never ends in the
// middle of a line. Nothing is written unless the name is free or names a
// regular file.
struct MemberFile {
  int dirFd = -1;  // borrowed
  UniqueFd fd;
  std::string name;      // host name in dirFd
  std::string tempName;  // the hidden file being written
  std::uint64_t written = 0;
  std::uint64_t lineEnd = 0;  // bytes up to and with the last CR or LF written
  bool capped = false;
  bool failed = false;  // a write failed; Finish removes the file
  int cleanupSlot = -1;  // removed by an end signal until finished
};

// Opens a new hidden file in `dirFd` for `hostName`; an existing
// `hostName` that is not a regular file (a symlink, a FIFO, a folder) is
// refused. False when it cannot be opened.
bool OpenMemberFile(int dirFd, const std::string& hostName, MemberFile& file);
// Appends up to the cap. False once bytes beyond the cap were offered (the
// caller stops reading) or a write fails.
bool WriteMemberBytes(MemberFile& file, const void* data, std::size_t size);
// Removes the hidden files of member files that a process ended from
// without left half written in `dirFd`.
void RemoveHalfWrittenMembers(int dirFd);
// Closes the file (cut at its last line end when capped) and keeps it under
// its hidden name, still removed by an end signal, until FinishMemberFile
// names or removes it: a member read from a compressed stream waits so for
// the stream's check at its end. False when the file failed.
bool HoldMemberFile(MemberFile& file);
// Closes the file if it is open; with `keep` it replaces `hostName` (still
// only a regular file or nothing), else (a failed extraction, a failed
// check) it is removed. Returns whether the file was kept.
bool FinishMemberFile(MemberFile& file, bool keep);

}  // namespace dwv::cmd
