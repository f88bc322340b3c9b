/*
 * Extends a CRC one byte per step through a 256-entry table, built on the first call and kept for
 * later ones.
 */
#include "formats/crc16.h"

#include <array>

namespace dwv {

std::uint16_t Crc16Update(std::uint16_t crc, const void* data, std::size_t size) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xA001u ^ (c >> 1) : c >> 1;
      t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
  }();
  const auto* bytes = static_cast<const unsigned char*>(data);
  // From a CRC of 0, byte 01h picks entry 1, C0C1h.
  for (std::size_t i = 0; i < size; ++i) crc = static_cast<std::uint16_t>(table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

}  // namespace dwv
