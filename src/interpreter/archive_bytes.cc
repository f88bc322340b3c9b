/*
 * Decodes little-endian numbers and reads whole blocks with pread, which leaves the descriptor's
 * position alone.
 */
#include "interpreter/archive_bytes.h"

#include <unistd.h>

#include <cerrno>

namespace dwv::cmd {

std::uint64_t LittleEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  // Goes from the highest byte down: 34 12 becomes 0x12, then 0x1234. The cast stops bytes above
  // 0x7F from sign-extending.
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

}  // namespace dwv::cmd
