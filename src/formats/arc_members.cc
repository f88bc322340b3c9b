/*
 * Lists an archive's members by hopping from header to header: each header gives its own length by
 * type and the packed size to jump over, and the next marker is expected right there. Packed bytes
 * are never decoded or checked. Only the first header can yield kNotArc; the same fault further on
 * is damage.
 */
#include "formats/arc_members.h"

#include <algorithm>
#include <cstring>

#include "formats/little_endian.h"

namespace dwv::cmd {

namespace {

constexpr std::size_t kHeaderSize = 29;       // marker, type, name, sizes, date, time, CRC
constexpr std::size_t kOldHeaderSize = 25;    // type 1: no unpacked size
constexpr std::size_t kSparkExtra = 12;       // load address, exec address, attributes
constexpr std::size_t kLongestHeader = kHeaderSize + kSparkExtra;
constexpr unsigned char kMarker = 0x1A;

std::size_t HeaderSizeOf(std::uint8_t type) {
  // Only the exact value 1 is short: 81h takes the 41-byte form, unpacked size included.
  if (type == 1) return kOldHeaderSize;
  return (type & 0x80) != 0 ? kLongestHeader : kHeaderSize;
}

}  // namespace

ArcSource ArcSourceOfBytes(std::string_view bytes) {
  ArcSource source;
  source.size = bytes.size();
  source.read = [bytes](std::uint64_t offset, unsigned char* out, std::size_t length) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(length, bytes.size() - offset);
    std::memcpy(out, bytes.data() + offset, count);
    return count;
  };
  return source;
}

ArcWalk ReadArcMembers(const ArcSource& source, std::size_t maxEntries, std::vector<ArcMember>& members) {
  std::uint64_t at = 0;
  unsigned char header[kLongestHeader];
  while (true) {
    // Asks for the longest header before the type is known, so a short count alone is no fault: a
    // last type 1 member of 3 bytes gives 28, enough for its 25.
    const std::size_t got = at < source.size ? source.read(at, header, sizeof header) : 0;
    if (got == 0) return at == 0 ? ArcWalk::kNotArc : ArcWalk::kComplete;
    if (header[0] != kMarker || (at == 0 && (got < 2 || header[1] == 0))) {
      return at == 0 ? ArcWalk::kNotArc : ArcWalk::kDamaged;
    }
    if (got < 2) return ArcWalk::kTruncated;
    const std::uint8_t type = header[1];
    if (type == 0) return ArcWalk::kComplete;
    const std::size_t headerSize = HeaderSizeOf(type);
    if (got < headerSize) return ArcWalk::kTruncated;
    // Tested after the end mark, so exactly `maxEntries` members still end as kComplete.
    if (members.size() >= maxEntries) return ArcWalk::kTooManyEntries;
    const std::string_view bytes(reinterpret_cast<const char*>(header), headerSize);
    ArcMember member;
    const char* name = reinterpret_cast<const char*>(header + 2);
    member.name.assign(name, strnlen(name, 12));  // the 13th byte is the NUL
    member.method = type;
    member.packedSize = static_cast<std::uint32_t>(LittleEndian(bytes, 15, 4));
    member.date = static_cast<std::uint16_t>(LittleEndian(bytes, 19, 2));
    member.time = static_cast<std::uint16_t>(LittleEndian(bytes, 21, 2));
    member.crc = static_cast<std::uint16_t>(LittleEndian(bytes, 23, 2));
    member.originalSize = type == 1 ? member.packedSize : static_cast<std::uint32_t>(LittleEndian(bytes, 25, 4));
    member.dataOffset = at + headerSize;
    members.push_back(member);
    // The sum is 64-bit, so a large packed size cannot wrap it back, and each pass advances by at
    // least 25 bytes.
    at = member.dataOffset + member.packedSize;
    if (at > source.size) return ArcWalk::kTruncated;
  }
}

}  // namespace dwv::cmd
