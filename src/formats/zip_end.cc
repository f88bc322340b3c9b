/*
 * Locates a ZIP's end record by reading the tail of the file into memory, then checks what
 * precedes it: an optional ZIP64 locator and record, then the central directory, whose headers are
 * walked one by one. FindZipEnd fills a ZipEnd when all of this agrees, and WriteZipWithComment
 * uses that recordOffset to copy the archive and attach another comment, so it must be given the
 * same file that was searched. WriteZipWithComment tests the comment's length but not its content,
 * which is why ZipCommentStorable has to be asked first.
 */
#include "formats/zip_end.h"

#include <sys/stat.h>

#include "formats/archive_bytes.h"

namespace dwv::cmd {

namespace {

constexpr std::string_view kEndSignature = "PK\x05\x06";
constexpr std::string_view kLocatorSignature = "PK\x06\x07";
constexpr std::string_view kEnd64Signature = "PK\x06\x06";
constexpr std::string_view kCentralSignature = "PK\x01\x02";
constexpr std::string_view kSignatureRecord = "PK\x05\x05";  // an optional digital signature after the headers
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64MinSize = 56;
constexpr std::size_t kCentralSize = 46;
// A central directory larger than this is not read: the archive is left alone.
constexpr std::uint64_t kDirectoryReadMax = std::uint64_t{256} << 20;

// Every central header in `directory` in place, the count as stated.
bool DirectoryChecksOut(std::string_view directory, std::uint64_t entries) {
  std::size_t pos = 0;
  std::uint64_t count = 0;
  while (pos < directory.size() && directory.substr(pos, 4) == kCentralSignature) {
    if (directory.size() - pos < kCentralSize) return false;
    // A header is 46 fixed bytes followed by name, extra field and comment, whose lengths stand at
    // 28, 30 and 32: an 8-byte name with nothing else gives 54.
    const std::uint64_t length =
        kCentralSize + LittleEndian(directory, pos + 28, 2) + LittleEndian(directory, pos + 30, 2) + LittleEndian(directory, pos + 32, 2);
    // Compared with what is left rather than added to pos, so pos never passes the end in this
    // loop and the subtractions cannot wrap.
    if (length > directory.size() - pos) return false;
    pos += static_cast<std::size_t>(length);
    ++count;
  }
  if (pos < directory.size() && directory.substr(pos, 4) == kSignatureRecord && directory.size() - pos >= 6) {
    // A stated length that runs past the end leaves pos beyond directory.size(), which the final
    // comparison rejects.
    pos += 6 + static_cast<std::size_t>(LittleEndian(directory, pos + 4, 2));
  }
  return pos == directory.size() && count == entries;
}

}  // namespace

ZipEndStatus FindZipEnd(int fd, std::uint64_t fileSize, ZipEnd& end) {
  if (fileSize < kEndSize) return ZipEndStatus::kNoRecord;
  const std::uint64_t tailSize = fileSize < kZipCommentMax + kEndSize ? fileSize : kZipCommentMax + kEndSize;
  const std::uint64_t tailStart = fileSize - tailSize;
  std::string tail;
  if (!ReadFileBytes(fd, tailStart, static_cast<std::size_t>(tailSize), tail)) return ZipEndStatus::kReadError;
  if (tail.size() != tailSize) return ZipEndStatus::kReadError;

  // Every record whose comment would reach exactly the end is a candidate;
  // with two of them, readers that search differently see different archives.
  std::size_t found = std::string::npos;
  // Starts at the last offset where 22 bytes still fit; testing before the decrement lets the
  // unsigned index reach 0. A 22-byte tail tries i = 0 alone.
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (std::string_view(tail).substr(i, 4) != kEndSignature) continue;
    // With a 10-byte comment the record has to start 32 bytes before the end.
    if (i + kEndSize + LittleEndian(tail, i + 20, 2) != tail.size()) continue;
    if (found != std::string::npos) return ZipEndStatus::kAmbiguous;
    found = i;
  }
  if (found == std::string::npos) return ZipEndStatus::kNoRecord;

  const std::string_view record = std::string_view(tail).substr(found, kEndSize);
  const std::uint64_t recordOffset = tailStart + found;
  const std::uint64_t disk = LittleEndian(record, 4, 2);
  const std::uint64_t directoryDisk = LittleEndian(record, 6, 2);
  std::uint64_t diskEntries = LittleEndian(record, 8, 2);
  std::uint64_t entries = LittleEndian(record, 10, 2);
  std::uint64_t directorySize = LittleEndian(record, 12, 4);
  std::uint64_t directoryOffset = LittleEndian(record, 16, 4);
  std::uint64_t directoryEnd = recordOffset;
  bool zip64 = false;

  std::string locator;
  // Too little room before the record leaves the locator empty, and the file is then treated as
  // one without ZIP64.
  if (recordOffset >= kLocatorSize) {
    if (!ReadFileBytes(fd, recordOffset - kLocatorSize, kLocatorSize, locator)) return ZipEndStatus::kReadError;
  }
  if (locator.size() == kLocatorSize && std::string_view(locator).substr(0, 4) == kLocatorSignature) {
    zip64 = true;
    if ((disk != 0 && disk != 0xFFFF) || (directoryDisk != 0 && directoryDisk != 0xFFFF))
      return ZipEndStatus::kMultiDisk;
    if (LittleEndian(locator, 4, 4) != 0 || LittleEndian(locator, 16, 4) > 1) return ZipEndStatus::kMultiDisk;
    const std::uint64_t end64Offset = LittleEndian(locator, 8, 8);
    const std::uint64_t locatorOffset = recordOffset - kLocatorSize;
    std::string end64;
    if (end64Offset > locatorOffset || locatorOffset - end64Offset < kEnd64MinSize) return ZipEndStatus::kBadDirectory;
    if (!ReadFileBytes(fd, end64Offset, kEnd64MinSize, end64)) return ZipEndStatus::kReadError;
    if (end64.size() != kEnd64MinSize || std::string_view(end64).substr(0, 4) != kEnd64Signature)
      return ZipEndStatus::kBadDirectory;
    // The ZIP64 record (with any extensible data) ends at the locator.
    if (LittleEndian(end64, 4, 8) != locatorOffset - end64Offset - 12) return ZipEndStatus::kBadDirectory;
    if (LittleEndian(end64, 16, 4) != 0 || LittleEndian(end64, 20, 4) != 0) return ZipEndStatus::kMultiDisk;
    diskEntries = LittleEndian(end64, 24, 8);
    entries = LittleEndian(end64, 32, 8);
    directorySize = LittleEndian(end64, 40, 8);
    directoryOffset = LittleEndian(end64, 48, 8);
    directoryEnd = end64Offset;
  } else if (disk != 0 || directoryDisk != 0) {
    return ZipEndStatus::kMultiDisk;
  }
  if (diskEntries != entries) return ZipEndStatus::kMultiDisk;
  // The directory must touch the record that follows it: offset 1000 and size 500 need
  // directoryEnd at 1500. Extra bytes in front of the archive that the stated offset does not
  // count make this fail.
  if (directoryOffset > directoryEnd || directoryEnd - directoryOffset != directorySize)
    return ZipEndStatus::kBadDirectory;
  if (directorySize > kDirectoryReadMax) return ZipEndStatus::kBadDirectory;
  std::string directory;
  if (!ReadFileBytes(fd, directoryOffset, static_cast<std::size_t>(directorySize), directory))
    return ZipEndStatus::kReadError;
  if (directory.size() != directorySize || !DirectoryChecksOut(directory, entries)) return ZipEndStatus::kBadDirectory;

  end.recordOffset = recordOffset;
  end.entries = entries;
  end.zip64 = zip64;
  end.comment = tail.substr(found + kEndSize);
  return ZipEndStatus::kFound;
}

bool ZipCommentStorable(std::string_view comment) {
  return comment.size() <= kZipCommentMax && comment.find(kEndSignature) == std::string_view::npos;
}

bool WriteZipWithComment(int fromFd, const ZipEnd& end, std::string_view comment, int toFd) {
  if (comment.size() > kZipCommentMax) return false;
  if (!CopyFileBytes(fromFd, 0, end.recordOffset + 20, toFd)) return false;
  // Low byte first: a comment of 300 bytes is stored as 0x2C 0x01. The limit above keeps the size
  // within two bytes.
  const char length[2] = {static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8)};
  return WriteAllBytes(toFd, std::string_view(length, 2)) && WriteAllBytes(toFd, comment);
}

}  // namespace dwv::cmd
