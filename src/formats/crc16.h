#pragma once
// CRC-16 as ARC, PAK, ZOO and LHA use it (polynomial A001h, reflected,
// starting at 0), taken piece by piece.

#include <cstddef>
#include <cstdint>

namespace dwv {

// The CRC-16 of what came before (0 at the start) extended by `size` bytes.
std::uint16_t Crc16Update(std::uint16_t crc, const void* data, std::size_t size);

}  // namespace dwv
