#pragma once
// CRC-32 as ZIP and RAR use it (polynomial EDB88320h, reflected), taken
// piece by piece.

#include <cstddef>
#include <cstdint>

namespace dwv {

// The CRC-32 of what came before (0 at the start) extended by `size` bytes.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace dwv
