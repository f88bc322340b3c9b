#include "formats/archive_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dwv::cmd {

bool ReadBlockAt(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
  return ReadFileBytes(fd, offset, size, out) && out.size() == size;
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

namespace {

// Copies [offset, end) of `fromFd` with reads and writes.
bool CopyData(int fromFd, std::uint64_t offset, std::uint64_t end, int toFd) {
  constexpr std::size_t kChunk = 1 << 16;
  std::string buffer;
  while (offset < end) {
    const std::size_t want = end - offset < kChunk ? static_cast<std::size_t>(end - offset) : kChunk;
    if (!ReadFileBytes(fromFd, offset, want, buffer) || buffer.size() != want) return false;
    if (!WriteAllBytes(toFd, buffer)) return false;
    offset += want;
  }
  return true;
}

// Moves the write position of `toFd` on by `length`, leaving a hole; where
// the file cannot seek, the zeros are written.
bool SkipHole(int toFd, std::uint64_t length) {
  if (::lseek(toFd, static_cast<off_t>(length), SEEK_CUR) >= 0) return true;
  const std::string zeros(length < (1 << 16) ? static_cast<std::size_t>(length) : (1 << 16), '\0');
  while (length > 0) {
    const std::size_t take = length < zeros.size() ? static_cast<std::size_t>(length) : zeros.size();
    if (!WriteAllBytes(toFd, std::string_view(zeros.data(), take))) return false;
    length -= take;
  }
  return true;
}

}  // namespace

bool CopyFileBytes(int fromFd, std::uint64_t offset, std::uint64_t length, int toFd) {
  const std::uint64_t end = offset + length;
  std::uint64_t at = offset;
  bool endsInHole = false;
  while (at < end) {
    // The next data at or after `at`; ENXIO: only a hole follows. A file
    // system without hole reporting gives all as data.
    off_t data = ::lseek(fromFd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno != ENXIO) data = static_cast<off_t>(at);
    const std::uint64_t dataAt =
        data < 0 || static_cast<std::uint64_t>(data) > end ? end : static_cast<std::uint64_t>(data);
    if (dataAt > at) {
      if (!SkipHole(toFd, dataAt - at)) return false;
      at = dataAt;
      endsInHole = true;
      if (at >= end) break;
    }
    off_t hole = ::lseek(fromFd, static_cast<off_t>(at), SEEK_HOLE);
    const std::uint64_t holeAt =
        hole < 0 || static_cast<std::uint64_t>(hole) > end || static_cast<std::uint64_t>(hole) <= at
            ? end
            : static_cast<std::uint64_t>(hole);
    if (!CopyData(fromFd, at, holeAt, toFd)) return false;
    at = holeAt;
    endsInHole = false;
  }
  if (endsInHole) {
    // A hole at the end has no byte to give the file its length.
    const off_t position = ::lseek(toFd, 0, SEEK_CUR);
    struct stat info {};
    if (position >= 0 && ::fstat(toFd, &info) == 0 && info.st_size < position && ::ftruncate(toFd, position) != 0)
      return false;
  }
  return true;
}

}  // namespace dwv::cmd
