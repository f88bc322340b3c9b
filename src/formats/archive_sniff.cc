#include "formats/archive_sniff.h"

#include <unistd.h>

#include <cstring>

#include "formats/self_extractor.h"

namespace dwv::cmd {

SniffedFormat SniffArchive(int fd) {
  unsigned char b[32] = {};
  const ssize_t got = ::pread(fd, b, sizeof b, 0);
  if (got < 4) return SniffedFormat::kUnknown;
  const auto n = static_cast<std::size_t>(got);
  if (b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5 || b[2] == 7)) return SniffedFormat::kZip;
  if (b[0] == 0x60 && b[1] == 0xEA) return SniffedFormat::kArj;
  // LZH: "-lhN-", "-lzN-", and PMarc's "-pmN-" in the same header.
  if (n >= 7 && b[2] == '-' && b[6] == '-' &&
      ((b[3] == 'l' && (b[4] == 'h' || b[4] == 'z')) || (b[3] == 'p' && b[4] == 'm'))) {
    return SniffedFormat::kLzh;
  }
  if (n >= 24 && std::memcmp(b, "ZOO", 3) == 0 && b[20] == 0xDC && b[21] == 0xA7 && b[22] == 0xC4 && b[23] == 0xFD) {
    return SniffedFormat::kZoo;
  }
  if (std::memcmp(b, "Rar!", 4) == 0) return SniffedFormat::kRar;
  if (n >= 6 && std::memcmp(b, "7z\xBC\xAF\x27\x1C", 6) == 0) return SniffedFormat::kSevenZip;
  // ARC (and PAK): a marker byte and a method of 1 to 11, or the end mark
  // of an empty archive.
  if (b[0] == 0x1A && b[1] <= 11 && b[1] != 0) return SniffedFormat::kArc;
  return SniffedFormat::kUnknown;
}

SniffedFormat SniffSelfExtractor(int fd) {
  switch (SelfExtractorKindOfFile(fd)) {
    case SelfExtractorKind::kZip: return SniffedFormat::kZip;
    case SelfExtractorKind::kArj: return SniffedFormat::kArj;
    case SelfExtractorKind::kLzh: return SniffedFormat::kLzh;
    case SelfExtractorKind::kNone: break;
  }
  return SniffedFormat::kUnknown;
}

}  // namespace dwv::cmd
