#pragma once
// The member list of an ARC archive, and of a PAK archive, which keeps the
// same headers. Each member is a header and its packed bytes; the header is
// the marker 1Ah, a type byte that is also the packing method, the name
// (13 bytes, NUL-padded), the packed size, the DOS date and time, the
// CRC-16 of the unpacked bytes and the unpacked size, all little-endian.
// Type 1, the oldest (stored), has no unpacked size; 1Ah 00h ends the
// archive. An Acorn Spark archive sets bit 7 of the type and adds twelve
// bytes (load and exec address, attributes). No I/O here: the bytes come
// through the caller's reader.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dwv::cmd {

// The bytes of an archive: `size` of them, of which `read` copies up to
// `length` from `offset` into `out` and returns how many it copied (fewer
// only where the archive ends or cannot be read).
struct ArcSource {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, unsigned char* out, std::size_t length)> read;
};

// A source over bytes in memory, which must outlive it.
ArcSource ArcSourceOfBytes(std::string_view bytes);

// One member header.
struct ArcMember {
  std::string name;            // as stored, up to its NUL (at most 12 characters)
  std::uint8_t method = 0;     // the type byte, Spark's bit 7 included
  std::uint32_t packedSize = 0;
  std::uint32_t originalSize = 0;  // type 1: the packed size
  std::uint16_t date = 0;      // DOS date and time
  std::uint16_t time = 0;
  std::uint16_t crc = 0;       // CRC-16 of the unpacked bytes
  std::uint64_t dataOffset = 0;  // where the packed bytes start
};

// How a walk of the headers ended. Whatever the end, `members` holds every
// header read before it.
enum class ArcWalk {
  kComplete,        // the end mark, or the end of the file right after a member
  kNotArc,          // the first byte is no header marker, or its type is 0
  kDamaged,         // a later header without its marker
  kTruncated,       // the file ends inside a header or a member's packed bytes
                    // (that member is the last one listed)
  kTooManyEntries,  // more than `maxEntries` headers
};

// Walks the headers from the start of `source`, taking at most
// `maxEntries` of them into `members`.
ArcWalk ReadArcMembers(const ArcSource& source, std::size_t maxEntries, std::vector<ArcMember>& members);

}  // namespace dwv::cmd
