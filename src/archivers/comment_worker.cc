#include "archivers/comment_worker.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "archivers/signal_cleanup.h"
#include "confine/command_identity.h"
#include "formats/archive_bytes.h"

namespace dwv::cmd {

namespace {

CommentWorkerConfiner gConfiner = nullptr;

constexpr int kOutcomeCount = static_cast<int>(CommentOutcome::kReplaceFailed) + 1;

// The worker's side: no handle of the archive's folder is kept (through one
// opened outside its mount namespace the worker could still change what the
// read-only view keeps), only the archive itself and the private folder as
// the confinement opens it again.
[[noreturn]] void BeWorker(const TargetFile& target, const PrivateFolder& folder,
                           CommentOutcome (*build)(void* context, int folderFd), void* context) {
  int slot = folder.cleanupSlot;
  ForgetCleanup(slot);  // the folder is the starter's to remove
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) ::_exit(kOutcomeCount);
  struct stat expected {};
  if (::fstat(folder.fd.Get(), &expected) != 0) ::_exit(kOutcomeCount);
  const int kept = gConfiner == nullptr ? ::fcntl(folder.fd.Get(), F_DUPFD_CLOEXEC, 0) : -1;
  // A forked child that never returns: the starter's handles of the
  // archive's folder and its own folder go by number here, since no
  // destructor of theirs runs in it.
  ::close(target.dirFd.Get());
  ::close(folder.fd.Get());
  int folderFd = kept;
  if (gConfiner != nullptr) {
    const std::size_t slash = target.realPath.rfind('/');
    const std::string parent = slash == 0 ? std::string("/") : target.realPath.substr(0, slash);
    folderFd = gConfiner((parent == "/" ? parent : parent + "/") + folder.name, expected);
  }
  // Its own folder is its current one too: the one it was started in may
  // be one its id cannot even open.
  if (folderFd < 0 || ::fchdir(folderFd) != 0) ::_exit(kOutcomeCount);
  const CommentOutcome outcome = build(context, folderFd);
  std::fflush(nullptr);
  ::_exit(static_cast<int>(outcome));
}

}  // namespace

void SetCommentWorkerConfiner(CommentWorkerConfiner confiner) { gConfiner = confiner; }

bool ShareWithWorker(const PrivateFolder& folder) { return ShareFolderWithCommands(folder.fd.Get()); }

CommentOutcome RunCommentWorker(const TargetFile& target, const PrivateFolder& folder, CommentOutcome failed,
                                CommentOutcome (*build)(void* context, int folderFd), void* context) {
  // Nothing buffered may be written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return failed;
  if (pid == 0) BeWorker(target, folder, build, context);
  SetRunningWorker(pid);
  int status = 0;
  pid_t got = -1;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  SetRunningTool(0);
  if (got != pid || !WIFEXITED(status) || WEXITSTATUS(status) >= kOutcomeCount) return failed;
  return static_cast<CommentOutcome>(WEXITSTATUS(status));
}

UniqueFd OpenWorkerCopy(const PrivateFolder& folder, const char* name) {
  UniqueFd fd(::openat(folder.fd.Get(), name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return UniqueFd();
  return fd;
}

bool SameBytes(int a, std::uint64_t offset, int b, std::uint64_t otherOffset, std::uint64_t length) {
  constexpr std::uint64_t kChunk = 1 << 20;
  std::string first;
  std::string second;
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t size = static_cast<std::size_t>(length - done < kChunk ? length - done : kChunk);
    if (!ReadBlockAt(a, offset + done, size, first) || !ReadBlockAt(b, otherOffset + done, size, second) ||
        first != second)
      return false;
    done += size;
  }
  return true;
}

}  // namespace dwv::cmd
