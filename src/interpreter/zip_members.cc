/*
 * Lists the names of ZIP members whose Unix mode marks them as something other than a regular
 * file, folder or symbolic link, such as a FIFO or device. The end record leads to the central
 * directory, which is read whole and walked entry by entry. A failure before the walk gives an
 * empty list, just as an archive without such members does; a malformed entry ends the walk and
 * keeps the names found so far.
 */
#include "interpreter/zip_members.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "interpreter/zip_comment.h"

namespace dwv::cmd {

namespace {

constexpr std::uint64_t kLargestDirectory = 256u * 1024 * 1024;
constexpr std::uint8_t kHostUnix = 3;

// Little-endian, built from the highest byte down: bytes 34 12 give 0x12, then 0x1234. The caller
// makes sure that `width` bytes exist at `at`.
std::uint64_t Le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// Loops because pread may return fewer bytes than asked; an error or the file's end before `size`
// bytes is a failure.
bool ReadAt(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
  out.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The central directory's size and where it ends: right before the end
// record, or for ZIP64 before the ZIP64 end record its locator names (the
// end check has proved it lies there). Offsets stated in the records are not
// used, so an archive with a stub in front reads the same.
bool DirectoryPlace(int fd, const ZipEnd& end, std::uint64_t& directoryEnd, std::uint64_t& size) {
  std::string record;
  if (!ReadAt(fd, end.recordOffset, 22, record)) return false;
  size = Le(record, 12, 4);
  directoryEnd = end.recordOffset;
  if (!end.zip64) return true;
  std::string locator;
  // The check against 20 comes first, as the unsigned subtraction would wrap.
  if (end.recordOffset < 20 || !ReadAt(fd, end.recordOffset - 20, 20, locator) || locator.compare(0, 4, "PK\x06\x07") != 0)
    return false;
  std::string record64;
  directoryEnd = Le(locator, 8, 8);
  if (!ReadAt(fd, directoryEnd, 56, record64) || record64.compare(0, 4, "PK\x06\x06") != 0) return false;
  size = Le(record64, 40, 8);
  return true;
}

}  // namespace

std::vector<std::string> ZipSpecialMembers(int fd) {
  std::vector<std::string> special;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return special;
  ZipEnd end;
  if (FindZipEnd(fd, static_cast<std::uint64_t>(st.st_size), end) != ZipEndStatus::kFound) return special;
  std::uint64_t directoryEnd = 0, size = 0;
  // The size comes from the archive: the cap bounds the allocation, and the second check keeps the
  // subtraction below from wrapping.
  if (!DirectoryPlace(fd, end, directoryEnd, size) || size > kLargestDirectory || size > directoryEnd) return special;
  std::string directory;
  if (!ReadAt(fd, directoryEnd - size, static_cast<std::size_t>(size), directory)) return special;
  std::size_t at = 0;
  while (at + 46 <= directory.size() && directory.compare(at, 4, "PK\x01\x02") == 0) {
    const auto madeBy = static_cast<std::uint8_t>(Le(directory, at + 5, 1));
    const std::uint64_t nameLength = Le(directory, at + 28, 2);
    const std::uint64_t extraLength = Le(directory, at + 30, 2);
    const std::uint64_t commentLength = Le(directory, at + 32, 2);
    // The upper half of the external attributes is the Unix mode: 0x11A40000 gives 0x11A4, octal
    // 010644, a FIFO.
    const auto mode = static_cast<std::uint32_t>(Le(directory, at + 38, 4) >> 16);
    if (at + 46 + nameLength > directory.size()) break;
    const std::uint32_t type = mode & S_IFMT;
    if (madeBy == kHostUnix && type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK)
      special.emplace_back(directory, at + 46, nameLength);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return special;
}

}  // namespace dwv::cmd
