#pragma once
// Reading the fixed little-endian fields of archive headers: a field of
// `width` bytes at `at`, and a whole block read from a given offset.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dwv::cmd {

// The unsigned little-endian number of `width` (1-8) bytes at `at`; the
// caller has checked that they lie inside `bytes`.
std::uint64_t LittleEndian(std::string_view bytes, std::size_t at, int width);

// Reads exactly `size` bytes at `offset` of `fd` into `out`; false when the
// file ends first or the read fails.
bool ReadBlockAt(int fd, std::uint64_t offset, std::size_t size, std::string& out);

}  // namespace dwv::cmd
