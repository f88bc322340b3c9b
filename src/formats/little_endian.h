#pragma once
// The fixed little-endian fields of file headers (archives, programs).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dwv {

// The unsigned little-endian number of `width` (1-8) bytes at `at`; the
// caller has checked that they lie inside `bytes`.
inline std::uint64_t LittleEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The same as a 32-bit field (`width` at most 4), the width every header
// reader takes its lengths, sizes and CRCs in.
inline std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at, int width) {
  return static_cast<std::uint32_t>(LittleEndian(bytes, at, width));
}

// The same from raw header bytes at `p`.
inline std::uint32_t LittleEndian32(const unsigned char* p, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace dwv
