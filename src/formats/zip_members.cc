#include "formats/zip_members.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "formats/archive_bytes.h"
#include "formats/zip_end.h"

namespace dwv::cmd {

namespace {

constexpr std::uint64_t kLargestDirectory = 256u * 1024 * 1024;
constexpr std::uint8_t kHostUnix = 3;

// The central directory's size and where it ends: right before the end
// record, or for ZIP64 before the ZIP64 end record its locator names (the
// end check has proved it lies there). Offsets stated in the records are not
// used, so an archive with a stub in front reads the same.
bool DirectoryPlace(int fd, const ZipEnd& end, std::uint64_t& directoryEnd, std::uint64_t& size) {
  std::string record;
  if (!ReadBlockAt(fd, end.recordOffset, 22, record)) return false;
  size = LittleEndian(record, 12, 4);
  directoryEnd = end.recordOffset;
  if (!end.zip64) return true;
  std::string locator;
  if (end.recordOffset < 20 || !ReadBlockAt(fd, end.recordOffset - 20, 20, locator) || locator.compare(0, 4, "PK\x06\x07") != 0)
    return false;
  std::string record64;
  directoryEnd = LittleEndian(locator, 8, 8);
  if (!ReadBlockAt(fd, directoryEnd, 56, record64) || record64.compare(0, 4, "PK\x06\x06") != 0) return false;
  size = LittleEndian(record64, 40, 8);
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
  if (!DirectoryPlace(fd, end, directoryEnd, size) || size > kLargestDirectory || size > directoryEnd) return special;
  std::string directory;
  if (!ReadBlockAt(fd, directoryEnd - size, static_cast<std::size_t>(size), directory)) return special;
  std::size_t at = 0;
  while (at + 46 <= directory.size() && directory.compare(at, 4, "PK\x01\x02") == 0) {
    const auto madeBy = static_cast<std::uint8_t>(LittleEndian(directory, at + 5, 1));
    const std::uint64_t nameLength = LittleEndian(directory, at + 28, 2);
    const std::uint64_t extraLength = LittleEndian(directory, at + 30, 2);
    const std::uint64_t commentLength = LittleEndian(directory, at + 32, 2);
    const auto mode = static_cast<std::uint32_t>(LittleEndian(directory, at + 38, 4) >> 16);
    if (at + 46 + nameLength > directory.size()) break;
    const std::uint32_t type = mode & S_IFMT;
    if (madeBy == kHostUnix && type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK)
      special.emplace_back(directory, at + 46, nameLength);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return special;
}

}  // namespace dwv::cmd
