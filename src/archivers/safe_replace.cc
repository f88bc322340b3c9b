#include "archivers/safe_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_path.h"

namespace dwv::cmd {

namespace {

// Hidden, so the directory search of a listing never shows a leftover.
constexpr std::string_view kTempPrefix = "/.dwvtmp-";

std::string JoinTemplate(const std::string& folder) {
  std::string pattern;
  pattern.reserve(folder.size() + kTempPrefix.size() + 6);
  pattern.append(folder == "/" ? std::string() : folder).append(kTempPrefix).append("XXXXXX");
  return pattern;
}

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TargetStatus OpenTarget(std::string_view dosPath, TargetFile& target) {
  CloseTarget(target);
  std::string host;
  if (DosResolvePath(dosPath, host) != kDosOk) return TargetStatus::kNotFound;
  char* resolved = ::realpath(host.c_str(), nullptr);
  if (resolved == nullptr) return errno == ENOENT ? TargetStatus::kNotFound : TargetStatus::kOpenFailed;
  target.realPath = resolved;
  std::free(resolved);

  // Looked at before opening: opening a device or a FIFO can block or act.
  struct stat before {};
  if (::lstat(target.realPath.c_str(), &before) != 0) return TargetStatus::kNotFound;
  if (!S_ISREG(before.st_mode)) return TargetStatus::kNotRegular;
  const int fd = ::open(target.realPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return TargetStatus::kOpenFailed;
  if (::fstat(fd, &target.info) != 0 || !S_ISREG(target.info.st_mode) || target.info.st_ino != before.st_ino ||
      target.info.st_dev != before.st_dev) {
    ::close(fd);
    return TargetStatus::kNotRegular;
  }
  if ((target.info.st_mode & S_IWUSR) == 0) {
    ::close(fd);
    return TargetStatus::kReadOnly;
  }
  target.fd = fd;
  const std::size_t slash = target.realPath.rfind('/');
  target.folder = slash == 0 ? std::string("/") : target.realPath.substr(0, slash);
  return TargetStatus::kOk;
}

void CloseTarget(TargetFile& target) { CloseQuietly(target.fd); }

bool BeginReplacement(const TargetFile& target, Replacement& replacement) {
  std::string pattern = JoinTemplate(target.folder);
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  replacement.tempPath = std::move(pattern);
  replacement.fd = fd;
  return true;
}

bool CommitReplacement(Replacement& replacement, const TargetFile& target) {
  if (replacement.fd < 0) {
    AbandonReplacement(replacement);
    return false;
  }
  // Owner first: a change of owner clears the set-id bits that the mode
  // then puts back. Where the owner cannot be kept, the group may still be.
  if (::fchown(replacement.fd, target.info.st_uid, target.info.st_gid) != 0) {
    (void)::fchown(replacement.fd, static_cast<uid_t>(-1), target.info.st_gid);
  }
  // The archive keeps its date: in a file listing it is the upload date.
  const struct timespec times[2] = {target.info.st_atim, target.info.st_mtim};
  if (::fchmod(replacement.fd, target.info.st_mode & 07777) != 0 || ::futimens(replacement.fd, times) != 0 ||
      ::fsync(replacement.fd) != 0) {
    AbandonReplacement(replacement);
    return false;
  }
  const int closed = ::close(replacement.fd);
  replacement.fd = -1;
  if (closed != 0 || ::rename(replacement.tempPath.c_str(), target.realPath.c_str()) != 0) {
    AbandonReplacement(replacement);
    return false;
  }
  replacement.tempPath.clear();
  // The rename is only durable once the folder itself is on disk.
  const int dirFd = ::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

void AbandonReplacement(Replacement& replacement) {
  CloseQuietly(replacement.fd);
  if (!replacement.tempPath.empty()) ::unlink(replacement.tempPath.c_str());
  replacement.tempPath.clear();
}

bool MakePrivateFolder(const std::string& parent, PrivateFolder& folder) {
  std::string pattern = JoinTemplate(parent);
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  folder.path = std::move(pattern);
  return true;
}

void RemovePrivateFolder(PrivateFolder& folder) {
  if (folder.path.empty()) return;
  if (DIR* dir = ::opendir(folder.path.c_str())) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int dirFd = ::dirfd(dir);
    // Nothing in it is followed: links and files are unlinked as names.
    for (const std::string& name : names) {
      if (::unlinkat(dirFd, name.c_str(), 0) != 0) (void)::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
    ::closedir(dir);
  }
  ::rmdir(folder.path.c_str());
  folder.path.clear();
}

}  // namespace dwv::cmd
