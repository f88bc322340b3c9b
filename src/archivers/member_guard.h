#pragma once
// The one place that decides whether an archive member may be written into
// the current directory, and how: flat (root-level members only), matched
// by name without regard to case, regular files only, written through our
// own descriptor under the name given on the command line, capped in size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The type of a member as its archive states it.
enum class MemberKind { kRegular, kDirectory, kSymlink, kHardLink, kOther };

// One member file being written into a directory (by descriptor). A write
// past the cap is dropped and sets `capped`; nothing is written unless the
// name opened as a new or existing regular file.
struct MemberFile {
  int dirFd = -1;
  int fd = -1;
  std::string name;  // host name in dirFd
  std::uint64_t written = 0;
  bool capped = false;
  bool failed = false;  // a write failed; Finish removes the file
  int cleanupSlot = -1;  // removed by an end signal until finished
};

// Opens (creates or truncates) `hostName` in `dirFd` with O_NOFOLLOW; an
// existing name that is not a regular file (a symlink, a FIFO, a folder)
// is refused. False when it cannot be opened.
bool OpenMemberFile(int dirFd, const std::string& hostName, MemberFile& file);
// Appends up to the cap. False once bytes beyond the cap were offered (the
// caller stops reading) or a write fails.
bool WriteMemberBytes(MemberFile& file, const void* data, std::size_t size);
// Closes the file; with `keep` false (a failed extraction) it is removed.
// Returns whether the file was kept.
bool FinishMemberFile(MemberFile& file, bool keep);

}  // namespace dwv::cmd
