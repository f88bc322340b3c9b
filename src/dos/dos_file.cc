#include "dos/dos_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "dos/console_handle.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "dos/interrupts.h"
#include "handles/guarded_open.h"
#include "handles/unique_fd.h"
#include "pc/display.h"

namespace dwv {

namespace {

bool IsReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

// The last component of a host path, when it is a real name.
std::string_view LastName(std::string_view hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  std::string_view name = slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// Directory services know no "file not found": a missing directory, or a
// missing directory on the way to it, is path not found.
std::uint16_t DirectoryError(int error) {
  if (error == ENOENT) return kDosPathNotFound;
  return DosErrorFromErrno(error);
}

std::uint16_t ResolveDirectoryPath(std::string_view path, std::string& host,
                                   DosLastName lastName = DosLastName::kMatch) {
  const std::uint16_t result = DosResolvePath(path, host, lastName);
  return result == kDosFileNotFound ? kDosPathNotFound : result;
}

// A regular file opened for writing is held with an exclusive lock for as
// long as it is open, so a second writer (another run appending to the same
// directory file) is refused instead of mixing its lines in. Devices and
// pipes are shared as they are.
bool LockForWriting(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK;  // a file system without locks still writes
}

// Waits until `handle` takes a write. The run can do nothing else while it
// waits (a pipe that is not read holds it for as long as it likes), so a
// wait that does not end at once first brings the terminal up to what the
// program wrote, and keeps it current at the frame rate while it lasts.
// Ctrl-Break still ends the run in the middle of it.
void WaitToWrite(DosHandle handle) {
  if (WaitWritableOrBreak(handle, 0)) return;
  DisplayPaint();
  while (!WaitWritableOrBreak(handle, DisplayMsUntilPaint())) DisplayPaintIfDue();
}

}  // namespace

std::uint16_t DosGetAttributes(std::string_view path, std::uint16_t& attributes) {
  std::string host;
  if (const std::uint16_t result = DosResolvePath(path, host); result != kDosOk) return result;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return DosErrorFromErrno(errno, host.c_str());
  std::uint16_t bits = 0;
  if (S_ISDIR(st.st_mode)) {
    bits = kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    bits = kAttrArchive;
    if (IsReadOnlyFile(st)) bits |= kAttrReadOnly;
  }
  const std::string_view name = LastName(host);
  if (!name.empty() && name[0] == '.') bits |= kAttrHidden;
  attributes = bits;
  return kDosOk;
}

std::uint16_t DosCreate(std::string_view path, DosHandle& handle) {
  std::string host;
  if (const std::uint16_t result = DosResolvePath(path, host); result != kDosOk) return result;
  // Open what is there first, so the read-only test and the truncation act
  // on the same file; create exclusively only when nothing is there. A
  // dangling symlink is never created through. Both opens honour the
  // kernel's link protections (OpenGuarded): a link or hard link planted in
  // a shared folder is refused as access denied.
  for (int attempt = 0; attempt < 4; ++attempt) {
    GuardedFile existing = OpenGuarded(host, O_WRONLY | O_NOCTTY);
    UniqueFd fd = std::move(existing.fd);
    if (fd) {
      struct stat st {};
      if (::fstat(fd.Get(), &st) != 0) return DosErrorFromErrno(errno);
      if (IsReadOnlyFile(st)) return kDosAccessDenied;
      if (!LockForWriting(fd.Get(), st)) return kDosAccessDenied;
      if (S_ISREG(st.st_mode) && ::ftruncate(fd.Get(), 0) != 0) return DosErrorFromErrno(errno);
      handle = fd.Release();  // the caller's handle from now on, closed by DosClose
      return kDosOk;
    }
    if (existing.error != ENOENT) return DosErrorFromErrno(existing.error, host.c_str());
    GuardedFile made = OpenGuarded(host, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    fd = std::move(made.fd);
    if (fd) {
      struct stat st {};
      if (::fstat(fd.Get(), &st) != 0 || !LockForWriting(fd.Get(), st)) return kDosAccessDenied;
      handle = fd.Release();
      return kDosOk;
    }
    if (made.error != EEXIST) return DosErrorFromErrno(made.error, host.c_str());
  }
  return kDosAccessDenied;
}

std::uint16_t DosOpen(std::string_view path, DosOpenMode mode, DosHandle& handle, bool noFollow) {
  std::string host;
  if (const std::uint16_t result = DosResolvePath(path, host); result != kDosOk) return result;
  int flags = O_NOCTTY;
  switch (mode) {
    case DosOpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case DosOpenMode::kWrite:
      flags |= O_WRONLY;
      break;
    case DosOpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  // A name that may have been planted (by an archive) opens only as a
  // regular file: not through a symlink, and never a FIFO or device that
  // could block the run (O_NONBLOCK keeps the open itself from waiting).
  // Any name, planted or not, opens under the kernel's link protections
  // (OpenGuarded): not through a stranger's link, nor as a stranger's hard
  // link, in a shared folder.
  if (noFollow) flags |= O_NOFOLLOW | O_NONBLOCK;
  GuardedFile opened = OpenGuarded(host, flags);
  if (!opened.fd) return DosErrorFromErrno(opened.error, host.c_str());
  UniqueFd fd = std::move(opened.fd);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return DosErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode) || (mode != DosOpenMode::kRead && IsReadOnlyFile(st)) ||
      (noFollow && !S_ISREG(st.st_mode))) {
    return kDosAccessDenied;
  }
  if (mode != DosOpenMode::kRead && !LockForWriting(fd.Get(), st)) return kDosAccessDenied;
  if (noFollow) ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  handle = fd.Release();  // the caller's handle from now on, closed by DosClose
  return kDosOk;
}

std::uint16_t DosRead(DosHandle handle, void* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  if (handle < 0) return kDosInvalidHandle;
  for (;;) {
    const ssize_t n = ::read(handle, buffer, count);
    if (n >= 0) {
      got = static_cast<std::uint32_t>(n);
      return kDosOk;
    }
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
}

std::uint16_t DosWrite(DosHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  if (handle < 0) return kDosInvalidHandle;
  const char* bytes = static_cast<const char*>(buffer);
  if (HandleIsConsole(handle)) {
    ConsoleHandleWrite(std::string_view(bytes, count));
    written = count;
    return kDosOk;
  }
  while (written < count) {
    // A write that would wait (a full pipe) still answers Ctrl-Break, and
    // leaves the screen painted.
    WaitToWrite(handle);
    const ssize_t n = ::write(handle, bytes + written, count - written);
    if (n < 0) {
      // A descriptor in non-blocking mode (a pipe or terminal shared with
      // another program) that is full for now waits for room as above.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == EBADF) return kDosInvalidHandle;
      if (errno == EROFS) return kIoWriteProtected;
      return kIoDiskWriteError;
    }
    if (n == 0) return kIoDiskWriteError;
    written += static_cast<std::uint32_t>(n);
  }
  return kDosOk;
}

std::uint16_t DosSeekEnd(DosHandle handle, std::uint64_t& position) {
  if (handle < 0) return kDosInvalidHandle;
  const off_t at = ::lseek(handle, 0, SEEK_END);
  if (at < 0) return DosErrorFromErrno(errno);
  position = static_cast<std::uint64_t>(at);
  return kDosOk;
}

std::uint16_t DosSeekTo(DosHandle handle, std::uint64_t position) {
  if (handle < 0) return kDosInvalidHandle;
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

std::uint16_t DosTruncate(DosHandle handle, std::uint64_t length) {
  if (handle < 0) return kDosInvalidHandle;
  if (::ftruncate(handle, static_cast<off_t>(length)) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

bool DosIsRegularFile(DosHandle handle) {
  struct stat st {};
  return handle >= 0 && ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

std::uint16_t DosClose(DosHandle handle) {
  if (handle < 0) return kDosInvalidHandle;
  // The DOS close service itself: a handle is a plain descriptor the caller
  // holds, and what close says is the result DOS gives back.
  if (::close(handle) == 0) return kDosOk;
  switch (errno) {
    case EINTR:  // the descriptor is released all the same
      return kDosOk;
    case EBADF:
      return kDosInvalidHandle;
    default:  // data that was written has not reached the disk
      return kIoDiskWriteError;
  }
}

std::uint16_t DosDelete(std::string_view path) {
  std::string host;
  if (const std::uint16_t result = DosResolvePath(path, host); result != kDosOk) return result;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return DosErrorFromErrno(errno, host.c_str());
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (::unlink(host.c_str()) != 0) return DosErrorFromErrno(errno, host.c_str());
  return kDosOk;
}

std::uint16_t DosMakeDir(std::string_view path) {
  // Reading the whole parent directory for a case variant on every call
  // would cost the listing, which makes its scratch directory once per file
  // and often inside a large file area, time in the square of its size.
  std::string host;
  if (const std::uint16_t result = ResolveDirectoryPath(path, host, DosLastName::kCreate); result != kDosOk)
    return result;
  if (::mkdir(host.c_str(), 0777) != 0) return DirectoryError(errno);
  return kDosOk;
}

std::uint16_t DosChangeDir(std::string_view path) {
  std::string host;
  if (const std::uint16_t result = ResolveDirectoryPath(path, host); result != kDosOk) return result;
  if (::chdir(host.c_str()) != 0) return DirectoryError(errno);
  return kDosOk;
}

std::uint16_t DosRemoveDir(std::string_view path) {
  std::string host;
  if (const std::uint16_t result = ResolveDirectoryPath(path, host); result != kDosOk) return result;
  if (::rmdir(host.c_str()) != 0) return DirectoryError(errno);
  return kDosOk;
}

}  // namespace dwv
