#pragma once
// The packing methods of ARC and PAK members, decoded from the member's
// packed bytes:
//   1, 2  stored
//   3     packed: runs of a byte as the byte, 90h and the run length
//         (90h 00h is 90h itself)
//   4     squeezed: Huffman codes of the packed bytes, then as 3
//   5     crunched: 12-bit LZW codes, the table placed by a hash
//   6     as 5, then as 3
//   7     as 6 with another hash
//   8     crunched: LZW of 9 to 12 bits with table resets, then as 3
//   9     squashed: LZW of 9 to 13 bits, alone
// PAK's crushed (10) and distilled (11), Spark members (bit 7 set) and any
// other type are not decoded here. No I/O: the packed bytes come from an
// ArcSource, the unpacked ones go to the caller's sink.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "formats/arc_members.h"

namespace dwv::cmd {

enum class ArcDecode {
  kOk,             // the whole member, of the size and CRC-16 its header gives
  kStopped,        // the sink took no more
  kUnknownMethod,  // a method not decoded here
  kDamaged,        // no valid stream of its method, or more or fewer bytes than the header says
  kBadCrc,         // whole, but the CRC-16 is not the header's
  kTruncated,      // the archive ends inside the packed bytes
  kOverBudget,     // the work allowed ran out first
};

// Whether DecodeArcMember decodes members of this type byte.
bool ArcMethodDecoded(std::uint8_t method);

// Takes the next unpacked bytes; false when it wants no more.
using ArcSink = std::function<bool(const unsigned char* data, std::size_t size)>;

// Decodes `member` of `source` into `sink`, in pieces. Every packed byte
// read and every unpacked byte made counts against `budget` (left reduced
// by what was used), so a member built to make endless work ends with
// kOverBudget.
ArcDecode DecodeArcMember(const ArcSource& source, const ArcMember& member, const ArcSink& sink,
                          std::uint64_t& budget);

// The words for a result that is not kOk or kStopped, e.g. "CRC error".
const char* ArcDecodeText(ArcDecode result);

}  // namespace dwv::cmd
