#include "formats/archive_bytes.h"

#include <unistd.h>

#include <cerrno>

namespace dwv::cmd {

std::uint64_t LittleEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

bool ReadBlockAt(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wrote == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool ReadFileBytes(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

bool CopyFileBytes(int fromFd, std::uint64_t offset, std::uint64_t length, int toFd) {
  constexpr std::size_t kChunk = 1 << 16;
  std::string buffer;
  while (length > 0) {
    const std::size_t want = length < kChunk ? static_cast<std::size_t>(length) : kChunk;
    if (!ReadFileBytes(fromFd, offset, want, buffer) || buffer.size() != want) return false;
    if (!WriteAllBytes(toFd, buffer)) return false;
    offset += want;
    length -= want;
  }
  return true;
}

}  // namespace dwv::cmd
