/*
 * Decides which names may be written as archive members, and carries one member's bytes into a
 * folder without disturbing an existing file until they are complete. The name checks and matchers
 * work on strings alone and touch no disk. For the writing, a MemberFile passes through open,
 * write, an optional hold and finish, in that order, carrying the hidden name, byte counts and
 * failure flag from step to step. A successful open needs a finish, which renames or removes the
 * hidden file and gives up its cleanup slot.
 */
#include "archivers/member_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "codepage/ascii_case.h"
#include "archivers/signal_cleanup.h"
#include "folders/folder_names.h"

namespace dwv::cmd {

namespace {

// Whether `dirFd` holds `name` as something other than a regular file.
bool NamesNonRegular(int dirFd, const std::string& name) {
  struct stat st {};
  // Only a missing name counts as free: when the look fails for another reason, such as a lack of
  // permission, the member is refused.
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
  return !S_ISREG(st.st_mode);
}

// Creates a new hidden file in `dirFd`; its name goes to `tempName`.
int CreateHidden(int dirFd, std::string& tempName) {
  // The process id only spreads the starting points; O_EXCL is what keeps two writers apart, and a
  // clash moves on to the next number.
  static std::minstd_rand next(static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x", kMemberTempPrefix, static_cast<unsigned>(next()));
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempName = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

bool IsPlainMemberName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  if (name.front() == '-' || name.front() == '!' || name.front() == '@') return false;
  for (const char c : name) {
    // Where char is signed, bytes from 128 up would be negative and fall below 32; as unsigned
    // they pass, so names outside ASCII stay allowed.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '[':
      case ']':
        return false;
      default:
        break;
    }
  }
  return true;
}

int MatchRootMember(std::string_view storedName, const std::vector<std::string>& wanted) {
  // Repeated prefixes go too: "././readme.txt" becomes "readme.txt", while "docs/readme.txt" keeps
  // its separator and is turned down below.
  while (storedName.size() >= 2 && storedName[0] == '.' && storedName[1] == '/') {
    storedName.remove_prefix(2);
  }
  if (storedName.empty() || storedName == "." || storedName == "..") return -1;
  for (const char c : storedName) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return -1;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (SameIgnoringAsciiCase(storedName, wanted[i])) return static_cast<int>(i);
  }
  return -1;
}

int MatchMemberInAnyFolder(std::string_view storedName, const std::vector<std::string>& wanted, int& depth) {
  depth = 0;
  if (storedName.empty() || storedName.front() == '/' || storedName.front() == '\\') return -1;
  std::string_view last;
  // Starts at -1 because the last component is counted like a folder: "a/./b/info.txt" counts a, b
  // and info.txt as 0, 1 and 2, so its depth is 2.
  int folders = -1;
  while (true) {
    const std::size_t cut = storedName.find_first_of("/\\");
    const std::string_view part = storedName.substr(0, cut);
    if (part == "..") return -1;
    for (const char c : part) {
      if (c == ':' || c == '\0') return -1;
    }
    if (!part.empty() && part != ".") {
      ++folders;
      last = part;
    }
    if (cut == std::string_view::npos) {
      if (part.empty() || part == ".") return -1;  // a folder's name, not a file's
      break;
    }
    storedName.remove_prefix(cut + 1);
  }
  if (folders < 0) return -1;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (SameIgnoringAsciiCase(last, wanted[i])) {
      depth = folders;
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool SupersedesTaken(int depth, int takenDepth) {
  if (takenDepth < 0) return true;
  return takenDepth < 0 || depth < takenDepth;
}

bool OpenMemberFile(int dirFd, const std::string& hostName, MemberFile& file) {
  file = MemberFile{};
  if (NamesNonRegular(dirFd, hostName)) return false;
  // A file cut by an end signal is removed with it: from its making on, the
  // hidden name is registered.
  const EndSignalsHeld held;
  UniqueFd fd(CreateHidden(dirFd, file.tempName));
  if (!fd) return false;
  file.cleanupSlot = RegisterForCleanup(dirFd, file.tempName, CleanupKind::kFile);
  file.dirFd = dirFd;
  file.fd = std::move(fd);
  file.name = hostName;
  return true;
}

bool WriteMemberBytes(MemberFile& file, const void* data, std::size_t size) {
  if (!file.fd || file.failed) return false;
  std::size_t take = size;
  // The bytes written never pass the cap, so the subtraction cannot wrap. With 1048000 written and
  // 1000 offered, 576 are taken and the call returns false; a write ending exactly at the cap
  // still returns true.
  if (file.written + take > kMemberCap) {
    take = static_cast<std::size_t>(kMemberCap - file.written);
    file.capped = true;
  }
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < take) {
    const ssize_t put = ::write(file.fd.Get(), bytes + done, take - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      file.failed = true;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  // With 100 bytes written before and "ab\ncd" taken now, i stops at 3 and lineEnd becomes 103. A
  // chunk without a line end leaves the earlier value.
  for (std::size_t i = take; i > 0; --i) {
    if (bytes[i - 1] == '\r' || bytes[i - 1] == '\n') {
      file.lineEnd = file.written + i;
      break;
    }
  }
  file.written += take;
  return !file.capped;
}

bool HoldMemberFile(MemberFile& file) {
  // Already closed by an earlier hold: that result is given again, so FinishMemberFile can follow.
  if (!file.fd) return !file.tempName.empty() && !file.failed;
  // A capped description ends at its last whole line.
  const bool cut =
      !file.capped || file.lineEnd == 0 || ::ftruncate(file.fd.Get(), static_cast<off_t>(file.lineEnd)) == 0;
  // The close's own result counts: a write the file system put off fails
  // only here, and such a file is not kept.
  const bool closed = file.fd.Close();
  if (!cut || !closed) file.failed = true;
  return !file.failed;
}

bool FinishMemberFile(MemberFile& file, bool keep) {
  if (file.tempName.empty()) return false;
  const bool whole = HoldMemberFile(file);
  // Looked at again because the name may have changed since the open, and a rename would silently
  // replace a symlink or FIFO.
  bool kept = keep && whole && !NamesNonRegular(file.dirFd, file.name);
  kept = kept && ::renameat(file.dirFd, file.tempName.c_str(), file.dirFd, file.name.c_str()) == 0;
  if (!kept) ::unlinkat(file.dirFd, file.tempName.c_str(), 0);
  // Given up only after the rename or unlink, so that an end signal before then still finds the
  // hidden name registered.
  ForgetCleanup(file.cleanupSlot);
  file.tempName.clear();
  return kept;
}

void RemoveHalfWrittenMembers(int dirFd) {
  const auto isMemberTemp = [](std::string_view name) {
    return name.substr(0, std::strlen(kMemberTempPrefix)) == kMemberTempPrefix;
  };
  // Goes by the prefix alone, so a member file still being written in this folder would lose its
  // name too.
  for (const std::string& name : FolderNames(dirFd, isMemberTemp)) ::unlinkat(dirFd, name.c_str(), 0);
}

}  // namespace dwv::cmd
