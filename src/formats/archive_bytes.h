#pragma once
// Whole blocks of archive bytes read, written and copied; the fields in them
// are read with LittleEndian (dos/little_endian.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/little_endian.h"

namespace dwv::cmd {

// Reads exactly `size` bytes at `offset` of `fd` into `out`; false when the
// file ends first or the read fails.
bool ReadBlockAt(int fd, std::uint64_t offset, std::size_t size, std::string& out);

// Writes all of `bytes`, resuming after interruptions; false on any error.
bool WriteAllBytes(int fd, std::string_view bytes);

// Copies `length` bytes from `offset` of `fromFd` to the current position of
// `toFd`; false on a read error, an early end or a write error. Holes of a
// sparse `fromFd` stay holes in `toFd` (where it can seek), so the copy
// takes no more disk than the original.
bool CopyFileBytes(int fromFd, std::uint64_t offset, std::uint64_t length, int toFd);

// Reads up to `length` bytes at `offset` into `out`; false on a read error.
// Fewer bytes than asked arrive only at the end of the file.
bool ReadFileBytes(int fd, std::uint64_t offset, std::size_t length, std::string& out);

}  // namespace dwv::cmd
