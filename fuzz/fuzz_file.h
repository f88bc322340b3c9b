#pragma once
// The fuzz input as an open file, for the readers that take a descriptor: an
// anonymous in-memory file (memfd) made once per `slot` and refilled with
// each input. The process aborts when it cannot be made or written, as a
// fuzz target has no other way to fail.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The descriptor of the in-memory file `slot` (0 or 1), holding exactly
// `size` bytes of `data`, its position at the start.
inline int FuzzFileWith(const void* data, std::size_t size, int slot = 0) {
  static int fds[2] = {-1, -1};
  if (slot < 0 || slot > 1) std::abort();
  if (fds[slot] < 0) fds[slot] = ::memfd_create("fuzz", MFD_CLOEXEC);
  const int fd = fds[slot];
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// All the bytes of the file open on `fd`.
inline std::string FuzzFileBytes(int fd) {
  std::string bytes;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0) std::abort();
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}
