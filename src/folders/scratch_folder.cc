#include "folders/scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "codepage/ascii_case.h"
#include "dos/dos_error.h"
#include "folders/folder_names.h"
#include "folders/folder_tree.h"
#include "codepage/host_codepage.h"
#include "confine/command_identity.h"

namespace dwv {

namespace {

void (*gMadeHook)() = nullptr;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool Present(int dirFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The host spelling of `name` in the starting folder: the one there (as
// written, upper or lower case), else as written.
std::string HostSpelling(int startToken, std::string_view name, bool& found) {
  const std::string written = Cp437ToUtf8(name);
  for (const std::string& spelling : {written, AsciiUpperText(written), AsciiLowerText(written)}) {
    if (Present(startToken, spelling)) {
      found = true;
      return spelling;
    }
  }
  found = false;
  return written;
}

bool IsEmpty(int dirFd) {
  const UniqueDir d = OpenFolderListing(dirFd);
  if (d == nullptr) return false;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") return false;
  }
  return true;
}

bool IsDescriptionName(const std::string& name) {
  const std::string upper = AsciiUpperText(name);
  return upper == "FILE_ID.DIZ" || upper == "DESC.SDI";
}

bool IsToolFolderName(const std::string& name) {
  return name.size() == kScratchToolFolderNameSize &&
         name.compare(0, kScratchToolFolderPrefix.size(), kScratchToolFolderPrefix) == 0;
}

bool IsMemberFileName(const std::string& name) {
  return name.size() == kScratchMemberFileNameSize &&
         name.compare(0, kScratchMemberFilePrefix.size(), kScratchMemberFilePrefix) == 0;
}

// Whether the open folder holds only what a run of this program leaves;
// `detail` names the first thing that it should not hold.
bool HoldsOnlyRunLeftovers(int dirFd, std::string& detail) {
  const UniqueDir d = OpenFolderListing(dirFd);
  if (d == nullptr) {
    detail = "it cannot be read";
    return false;
  }
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool known = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       ((S_ISREG(st.st_mode) && (IsDescriptionName(name) || IsMemberFileName(name))) ||
                        (S_ISDIR(st.st_mode) && IsToolFolderName(name) &&
                         (st.st_uid == ::geteuid() || (::geteuid() == 0 && cmd::IsCommandId(st.st_uid)))));
    if (!known) {
      detail = "it holds " + HostToCp437(name);
      return false;
    }
  }
  return true;
}

// Opens `hostName` in `startToken` as a folder of this user; empty with
// `detail` set otherwise.
UniqueFd OpenOwnFolder(int startToken, const std::string& hostName, struct stat& st, std::string& detail) {
  UniqueFd fd(::openat(startToken, hostName.c_str(), kDirFlags));
  if (!fd) {
    detail = errno == ELOOP || errno == ENOTDIR ? "it is no folder" : "it cannot be opened";
    return fd;
  }
  if (::fstat(fd.Get(), &st) != 0 || st.st_uid != ::geteuid()) {
    detail = "it belongs to another user";
    fd.Reset();
  }
  return fd;
}

// Takes the folder open on `fd` as the scratch folder named `hostName`.
void Hold(UniqueFd fd, const struct stat& st, const std::string& hostName, ScratchFolder& folder) {
  folder.handle = std::move(fd);
  folder.device = static_cast<std::uint64_t>(st.st_dev);
  folder.inode = static_cast<std::uint64_t>(st.st_ino);
  folder.hostName = hostName;
}

}  // namespace

void SetScratchMadeHook(void (*hook)()) { gMadeHook = hook; }

std::uint16_t ScratchMake(int startToken, std::string_view name, ScratchFolder& folder, ScratchFault& fault) {
  folder = ScratchFolder{};
  fault = ScratchFault::kNone;
  if (startToken < 0) {
    fault = ScratchFault::kOther;
    return kDosInvalidHandle;
  }
  bool found = false;
  const std::string hostName = HostSpelling(startToken, name, found);
  if (found) {
    fault = ScratchFault::kPresent;
    return kDosAccessDenied;
  }
  if (::mkdirat(startToken, hostName.c_str(), 0700) != 0) {
    const int error = errno;
    fault = error == EEXIST                                             ? ScratchFault::kPresent
            : error == EACCES || error == EPERM || error == EROFS ||
                      error == ENOSPC || error == EDQUOT                ? ScratchFault::kNotWritable
                                                                        : ScratchFault::kOther;
    return error == ENOENT ? kDosPathNotFound : DosErrorFromErrno(error);
  }
  if (gMadeHook != nullptr) gMadeHook();
  // The folder is taken only when what the name leads to now is a folder of
  // this user that holds nothing: one made by someone else, or a link put in
  // its place, is never entered.
  UniqueFd fd(::openat(startToken, hostName.c_str(), kDirFlags));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      !IsEmpty(fd.Get())) {
    fault = ScratchFault::kReplaced;
    return kDosAccessDenied;
  }
  // A root run's commands run as its command id: the folder is theirs to
  // write in, and nobody else's.
  if (!cmd::ShareFolderWithCommands(fd.Get())) {
    fault = ScratchFault::kOther;
    return kDosAccessDenied;
  }
  Hold(std::move(fd), st, hostName, folder);
  return kDosOk;
}

std::uint16_t ScratchEnter(const ScratchFolder& folder) {
  if (!folder.handle) return kDosInvalidHandle;
  return ::fchdir(folder.handle.Get()) == 0 ? kDosOk : DosErrorFromErrno(errno);
}

std::uint16_t ScratchRemove(int startToken, ScratchFolder& folder) {
  if (!folder.handle) return kDosInvalidHandle;
  bool removed = RemoveFolderContents(folder.handle.Get());
  folder.handle.Reset();
  // The name goes only while it still names the folder made: a folder moved
  // away and replaced by another is not removed in its stead.
  struct stat st {};
  if (::fstatat(startToken, folder.hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_dev) != folder.device || static_cast<std::uint64_t>(st.st_ino) != folder.inode ||
      ::unlinkat(startToken, folder.hostName.c_str(), AT_REMOVEDIR) != 0) {
    removed = false;
  }
  return removed ? kDosOk : kDosAccessDenied;
}

std::uint16_t ScratchEmpty(ScratchFolder& folder) {
  if (!folder.handle) return kDosInvalidHandle;
  return RemoveFolderContents(folder.handle.Get()) ? kDosOk : kDosAccessDenied;
}

LeftScratch ScratchInspect(int startToken, std::string_view name, std::string& detail) {
  detail.clear();
  bool found = false;
  const std::string hostName = HostSpelling(startToken, name, found);
  if (!found) return LeftScratch::kNone;
  struct stat st {};
  const UniqueFd fd = OpenOwnFolder(startToken, hostName, st, detail);
  if (!fd) return LeftScratch::kForeign;
  return HoldsOnlyRunLeftovers(fd.Get(), detail) ? LeftScratch::kLeftByRun : LeftScratch::kForeign;
}

std::uint16_t ScratchRemoveLeft(int startToken, std::string_view name) {
  bool found = false;
  const std::string hostName = HostSpelling(startToken, name, found);
  if (!found) return kDosPathNotFound;
  struct stat st {};
  std::string detail;
  UniqueFd fd = OpenOwnFolder(startToken, hostName, st, detail);
  if (!fd || !HoldsOnlyRunLeftovers(fd.Get(), detail)) return kDosAccessDenied;
  ScratchFolder folder;
  Hold(std::move(fd), st, hostName, folder);
  return ScratchRemove(startToken, folder);
}

}  // namespace dwv
