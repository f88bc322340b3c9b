#include "archivers/safe_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "archivers/signal_cleanup.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "folders/folder_names.h"
#include "folders/folder_tree.h"
#include "runlog/command_words.h"
#include "runlog/run_log.h"
#include "formats/archive_bytes.h"

namespace dwv::cmd {

namespace {

// Hidden, so the directory search of a listing never shows a leftover; the
// pattern tells a copy of ours from any other name.
constexpr std::string_view kHiddenPrefix = ".dwvtmp-";
constexpr std::size_t kHiddenRandom = 6;
constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 100;

// Room left over when a copy is written: a disk filled to its last block
// fails other writers (the directory file among them).
constexpr std::uint64_t kRoomToSpare = 1024 * 1024;

bool IsHiddenCopyName(std::string_view name) {
  if (name.size() != kHiddenPrefix.size() + kHiddenRandom || name.substr(0, kHiddenPrefix.size()) != kHiddenPrefix)
    return false;
  for (const char c : name.substr(kHiddenPrefix.size())) {
    if (kNameLetters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string NewHiddenName() {
  unsigned char random[kHiddenRandom] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No entropy yet (early boot): the time and process tell names apart
    // well enough, as O_EXCL settles any clash.
    unsigned long long seed = static_cast<unsigned long long>(::getpid()) * 2654435761ull;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    seed ^= static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(now.tv_sec) << 20);
    for (unsigned char& byte : random) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string name(kHiddenPrefix);
  for (const unsigned char byte : random) name.push_back(kNameLetters[byte % kNameLetters.size()]);
  return name;
}

// The hidden name a change of this archive tries first: the same for every
// change of the same file, so that the next change finds a copy that a
// killed one left without listing the folder (a file area may hold tens of
// thousands of names).
std::string HiddenNameFor(const struct stat& target) {
  unsigned long long hash = 14695981039346656037ull;
  for (const unsigned long long part :
       {static_cast<unsigned long long>(target.st_dev), static_cast<unsigned long long>(target.st_ino)}) {
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= (part >> (8 * byte)) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
  std::string name(kHiddenPrefix);
  for (std::size_t i = 0; i < kHiddenRandom; ++i) {
    name.push_back(kNameLetters[hash % kNameLetters.size()]);
    hash /= kNameLetters.size();
  }
  return name;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dirFd` is still the file open on `fd`.
bool NameStillNames(int dirFd, const std::string& name, int fd) {
  struct stat byName {};
  struct stat byHandle {};
  return ::fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byHandle) == 0 &&
         SameFile(byName, byHandle);
}

// Makes a new hidden file or folder in `dirFd` and takes its lock before
// anyone else can: one that a cleaner locked first (it thought it left
// over) or removed before our lock is given up for a new name. The end
// signals are held, so the handler knows the name from its first moment.
bool MakeLocked(int dirFd, bool folder, const std::string& firstName, std::string& name, UniqueFd& fd,
                int& cleanupSlot) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = attempt == 0 ? firstName : NewHiddenName();
    const EndSignalsHeld held;
    UniqueFd made;
    if (folder) {
      if (::mkdirat(dirFd, candidate.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      made.Reset(::openat(dirFd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made) {
        ::unlinkat(dirFd, candidate.c_str(), AT_REMOVEDIR);
        return false;
      }
    } else {
      made.Reset(::openat(dirFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!made) {
        if (errno == EEXIST) continue;
        return false;
      }
    }
    // One that fails is let go: the cleaner that holds or removed it takes
    // care of it.
    if (::flock(made.Get(), LOCK_EX | LOCK_NB) != 0 || !NameStillNames(dirFd, candidate, made.Get())) continue;
    cleanupSlot = RegisterForCleanup(dirFd, candidate, folder ? CleanupKind::kTree : CleanupKind::kFile);
    name = std::move(candidate);
    fd = std::move(made);
    return true;
  }
  return false;
}

std::vector<std::string> HiddenCopyNames(int dirFd) { return FolderNames(dirFd, IsHiddenCopyName); }

// The components of `relative` (no empty ones, no "." or "..": it comes
// from realpath).
std::vector<std::string> Components(std::string_view relative) {
  std::vector<std::string> parts;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return parts;
}

std::string RealPath(const std::string& path, int& error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error = errno;
    return {};
  }
  std::string real = resolved;
  std::free(resolved);
  return real;
}

// A folder opened for listing and flushing, or at least for naming.
int OpenFolderAt(int dirFd, const char* name, int extraFlags) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extraFlags);
}

}  // namespace

TargetStatus OpenTarget(std::string_view dosPath, TargetFile& target) {
  target = TargetFile{};
  std::string host;
  if (DosResolvePath(dosPath, host) != kDosOk) return TargetStatus::kNotFound;
  const std::size_t lastSlash = host.rfind('/');
  std::string listedHost = ".";
  if (lastSlash != std::string::npos) listedHost = lastSlash == 0 ? std::string("/") : host.substr(0, lastSlash);
  int error = 0;
  const std::string listed = RealPath(listedHost, error);
  if (listed.empty()) return error == ENOENT ? TargetStatus::kNotFound : TargetStatus::kOpenFailed;
  target.realPath = RealPath(host, error);
  if (target.realPath.empty()) return error == ENOENT ? TargetStatus::kNotFound : TargetStatus::kOpenFailed;

  // Inside the listed folder, at any depth; the folder itself is no archive.
  if (target.realPath == listed) return TargetStatus::kNotRegular;
  const std::string prefix = listed == "/" ? listed : listed + "/";
  if (target.realPath.size() <= prefix.size() || target.realPath.compare(0, prefix.size(), prefix) != 0)
    return TargetStatus::kOutsideFolder;
  const std::vector<std::string> parts = Components(std::string_view(target.realPath).substr(prefix.size()));
  if (parts.empty()) return TargetStatus::kOutsideFolder;

  // From the listed folder down, never following a link: a component
  // swapped for one since realpath makes the open fail.
  UniqueFd dirFd(OpenFolderAt(AT_FDCWD, listed.c_str(), 0));
  if (!dirFd) return TargetStatus::kOpenFailed;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    dirFd.Reset(OpenFolderAt(dirFd.Get(), parts[i].c_str(), O_NOFOLLOW));
    if (!dirFd) return TargetStatus::kOpenFailed;
  }
  target.name = parts.back();

  // Looked at before opening: opening a device or a FIFO can block or act.
  struct stat before {};
  if (::fstatat(dirFd.Get(), target.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return TargetStatus::kNotFound;
  if (!S_ISREG(before.st_mode)) return TargetStatus::kNotRegular;
  UniqueFd fd(::openat(dirFd.Get(), target.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return TargetStatus::kOpenFailed;
  if (::fstat(fd.Get(), &target.info) != 0 || !S_ISREG(target.info.st_mode) || !SameFile(target.info, before))
    return TargetStatus::kNotRegular;
  if ((target.info.st_mode & S_IWUSR) == 0) return TargetStatus::kReadOnly;
  target.dirFd = std::move(dirFd);
  target.fd = std::move(fd);
  return TargetStatus::kOk;
}

namespace {

// Removes `name` in `dirFd` when it is a copy or private folder of ours
// that no live change holds (a live change holds its lock; one we get was
// left by a run that ended). Whether it went.
bool RemoveIfLeftOver(int dirFd, const std::string& name) {
  struct stat seen {};
  if (::fstatat(dirFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || seen.st_uid != ::geteuid()) return false;
  const bool folder = S_ISDIR(seen.st_mode);
  if (!folder && !S_ISREG(seen.st_mode)) return false;
  const UniqueFd fd(::openat(dirFd, name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
  if (!fd) return false;
  bool removed = false;
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 && NameStillNames(dirFd, name, fd.Get())) {
    if (folder) {
      RemoveFolderTree(dirFd, name.c_str());
    } else {
      ::unlinkat(dirFd, name.c_str(), 0);
    }
    struct stat gone {};
    removed = ::fstatat(dirFd, name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0;
  }
  return removed;
}

}  // namespace

int RemoveLeftCopies(const TargetFile& target) {
  // The archive's own name first; only where a killed change left that one
  // is the folder searched for more (a copy whose archive has gone since).
  int removed = RemoveIfLeftOver(target.dirFd.Get(), HiddenNameFor(target.info)) ? 1 : 0;
  if (removed > 0) {
    for (const std::string& name : HiddenCopyNames(target.dirFd.Get())) {
      if (RemoveIfLeftOver(target.dirFd.Get(), name)) ++removed;
    }
  }
  if (removed > 0) {
    RunLogAppend(std::to_string(removed) + std::string(removed == 1 ? kLeftCopyNote : kLeftCopiesNote));
  }
  return removed;
}

bool HasRoomForCopy(const TargetFile& target, std::uint64_t extraBytes) {
  struct statvfs disk {};
  if (::fstatvfs(target.dirFd.Get(), &disk) != 0 || disk.f_frsize == 0) return true;  // unknown: the write will tell
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  const std::uint64_t held = static_cast<std::uint64_t>(target.info.st_blocks) * 512;
  return free >= held + extraBytes + kRoomToSpare;
}

bool IsSparse(const struct stat& info) {
  return static_cast<std::uint64_t>(info.st_blocks) * 512 < static_cast<std::uint64_t>(info.st_size);
}

void PunchZeroBlocks(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const std::uint64_t block = info.st_blksize > 0 ? static_cast<std::uint64_t>(info.st_blksize) : 4096;
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  constexpr std::size_t kChunkBlocks = 256;
  std::string chunk;
  std::uint64_t runStart = 0;
  std::uint64_t runLength = 0;
  const auto punch = [&]() {
    if (runLength == 0) return true;
    const bool done = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(runStart),
                                  static_cast<off_t>(runLength)) == 0;
    runLength = 0;
    return done;
  };
  for (std::uint64_t at = 0; at + block <= size;) {
    const std::uint64_t whole = (size - at) / block;
    const std::size_t blocks = static_cast<std::size_t>(whole < kChunkBlocks ? whole : kChunkBlocks);
    if (!ReadBlockAt(fd, at, blocks * block, chunk)) return;
    for (std::size_t i = 0; i < blocks; ++i) {
      const char* bytes = chunk.data() + i * block;
      const bool zero = bytes[0] == 0 && std::memcmp(bytes, bytes + 1, block - 1) == 0;
      if (zero) {
        if (runLength == 0) runStart = at + i * block;
        runLength += block;
      } else if (!punch()) {
        return;  // the file system makes no holes
      }
    }
    at += blocks * block;
  }
  punch();
}

bool BeginReplacement(const TargetFile& target, Replacement& replacement) {
  replacement = Replacement{};
  replacement.dirFd = target.dirFd.Get();
  return MakeLocked(target.dirFd.Get(), false, HiddenNameFor(target.info), replacement.name, replacement.fd,
                    replacement.cleanupSlot);
}

void AdoptReplacement(int dirFd, const std::string& name, UniqueFd fd, Replacement& replacement) {
  replacement = Replacement{dirFd, name, std::move(fd), -1};
}

bool CommitReplacement(Replacement& replacement, const TargetFile& target) {
  if (!replacement.fd) {
    AbandonReplacement(replacement);
    return false;
  }
  // Owner first: a change of owner clears the set-id bits that the mode
  // then puts back. Where the owner cannot be kept, the group may still be.
  const int fd = replacement.fd.Get();
  if (::fchown(fd, target.info.st_uid, target.info.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), target.info.st_gid);
  }
  // The archive keeps its date: in a file listing it is the upload date.
  const struct timespec times[2] = {target.info.st_atim, target.info.st_mtim};
  if (::fchmod(fd, target.info.st_mode & 07777) != 0 || ::futimens(fd, times) != 0 || ::fsync(fd) != 0) {
    AbandonReplacement(replacement);
    return false;
  }
  // Renamed while its lock is still held, so that no cleaner can take it
  // for a leftover in between.
  {
    const EndSignalsHeld held;
    // Only over the file that was opened: one put under its name since
    // (another file, a link) is left as it is, and so is the change.
    if (!NameStillNames(target.dirFd.Get(), target.name, target.fd.Get()) ||
        ::renameat(replacement.dirFd, replacement.name.c_str(), target.dirFd.Get(), target.name.c_str()) != 0) {
      AbandonReplacement(replacement);
      return false;
    }
    ForgetCleanup(replacement.cleanupSlot);
    replacement.name.clear();
  }
  replacement.fd.Reset();
  // The rename is only durable once the folder itself is on disk.
  (void)::fsync(target.dirFd.Get());
  return true;
}

void AbandonReplacement(Replacement& replacement) {
  if (!replacement.name.empty()) ::unlinkat(replacement.dirFd, replacement.name.c_str(), 0);
  ForgetCleanup(replacement.cleanupSlot);
  replacement.name.clear();
  replacement.fd.Reset();
}

bool MakePrivateFolder(const TargetFile& target, PrivateFolder& folder) {
  folder = PrivateFolder{};
  folder.parentFd = target.dirFd.Get();
  return MakeLocked(target.dirFd.Get(), true, HiddenNameFor(target.info), folder.name, folder.fd, folder.cleanupSlot);
}

void RemovePrivateFolder(PrivateFolder& folder) {
  // Removed while still locked, then let go.
  if (!folder.name.empty()) RemoveFolderTree(folder.parentFd, folder.name.c_str());
  ForgetCleanup(folder.cleanupSlot);
  folder.name.clear();
  folder.fd.Reset();
}

}  // namespace dwv::cmd
