#include "interpreter/redirection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos_error.h"
#include "dos/dos_path.h"

namespace dwv::cmd {

namespace {

// A close-on-exec copy of `fd` above the standard handles (none when it is
// not open).
void SaveHandle(int fd, SavedHandle& saved) {
  saved.redirected = true;
  saved.copy.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

void PutBack(int fd, SavedHandle& saved) {
  if (!saved.redirected) return;
  if (saved.copy) {
    ::dup2(saved.copy.Get(), fd);
  } else {
    // The handle was closed before: the redirected file that took its
    // number is let go.
    UniqueFd(fd).Reset();
  }
  saved = SavedHandle{};
}

std::uint16_t OpenRedirection(const Redirection& redirection, RedirectFor forWhom, UniqueFd& fd) {
  const bool input = redirection.kind == RedirectKind::kInput;
  std::string hostPath = "/dev/null";
  if (!IsNulDevice(redirection.file)) {
    const std::uint16_t error =
        DosResolvePath(redirection.file, hostPath, input ? DosLastName::kMatch : DosLastName::kCreate);
    if (error != kDosOk) return error;
  }
  int flags = O_CLOEXEC;
  if (input) {
    flags |= O_RDONLY;
    if (forWhom == RedirectFor::kBuiltIn) flags |= O_NONBLOCK | O_NOCTTY;
  } else {
    flags |= O_WRONLY | O_CREAT | (redirection.kind == RedirectKind::kAppend ? O_APPEND : O_TRUNC);
  }
  fd.Reset(::open(hostPath.c_str(), flags, 0666));
  if (!fd) return DosErrorFromErrno(errno, hostPath.c_str());
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    fd.Reset();
    return kDosAccessDenied;
  }
  return kDosOk;
}

}  // namespace

std::uint16_t ApplyRedirections(const std::vector<Redirection>& redirections, SavedHandles& saved,
                                std::size_t& failed, RedirectFor forWhom) {
  for (std::size_t i = 0; i < redirections.size(); ++i) {
    const bool input = redirections[i].kind == RedirectKind::kInput;
    const int target = input ? STDIN_FILENO : STDOUT_FILENO;
    SavedHandle& slot = input ? saved.input : saved.output;
    if (!slot.redirected) SaveHandle(target, slot);
    UniqueFd fd;
    std::uint16_t error = OpenRedirection(redirections[i], forWhom, fd);
    if (error == kDosOk && fd.Get() == target) {
      // The handle was closed and the open took its number: a program the
      // command runs must still inherit it, and it stays there.
      ::fcntl(fd.Release(), F_SETFD, 0);
    } else if (error == kDosOk) {
      if (::dup2(fd.Get(), target) < 0) error = DosErrorFromErrno(errno);
    }
    if (error != kDosOk) {
      failed = i;
      return error;
    }
  }
  return kDosOk;
}

void RestoreHandles(SavedHandles& saved) {
  PutBack(STDIN_FILENO, saved.input);
  PutBack(STDOUT_FILENO, saved.output);
}

}  // namespace dwv::cmd
