#pragma once
// DOS file and directory services over POSIX descriptors. Every name goes
// through DosResolvePath; every result is a DOS error code. A handle is a
// host descriptor, opened close-on-exec so that children never inherit it.
// The DOS read-only attribute is the owner-write permission bit: it is
// honoured even for root, as DOS honours it for everybody.

#include <cstdint>
#include <string_view>

namespace dwv {

using DosHandle = int;  // 0, 1 and 2 are the standard handles
inline constexpr DosHandle kStdInHandle = 0;
inline constexpr DosHandle kStdOutHandle = 1;
inline constexpr DosHandle kStdErrHandle = 2;

enum DosAttr : std::uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Follows symlinks. A directory is 10h, a regular file 20h; a name starting
// with "." adds hidden, a clear owner-write bit read-only (files only). Other
// kinds (devices, pipes) get no type bit at all.
std::uint16_t DosGetAttributes(std::string_view path, std::uint16_t& attributes);

// Creates or truncates, write only, permissions 0666 less the umask. A
// directory of that name or an existing read-only file is 5.
//
// A regular file opened for writing (here or by DosOpen) holds an exclusive
// lock on it until it is closed; a file that another writer holds so is 5,
// and is left as it was.
std::uint16_t DosCreate(std::string_view path, DosHandle& handle);

// Opens an existing file. A directory is 5; writing to a read-only file is
// 5; with `noFollow` only a regular file opens: a symlink in the last
// component, a FIFO or a device is 5.
enum class DosOpenMode { kRead, kWrite, kReadWrite };
std::uint16_t DosOpen(std::string_view path, DosOpenMode mode, DosHandle& handle, bool noFollow = false);

// Reads up to `count` bytes; `got` 0 is the end of the file.
std::uint16_t DosRead(DosHandle handle, void* buffer, std::uint32_t count, std::uint32_t& got);
// Writes all `count` bytes, retrying interruptions and partial writes and
// waiting while a non-blocking descriptor is full. When they cannot all be
// written the result is 101 (150 on a read-only medium, 6 for a bad handle)
// and `written` tells how many made it.
std::uint16_t DosWrite(DosHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written);

std::uint16_t DosSeekEnd(DosHandle handle, std::uint64_t& position);
std::uint16_t DosSeekTo(DosHandle handle, std::uint64_t position);
std::uint16_t DosTruncate(DosHandle handle, std::uint64_t length);
bool DosIsRegularFile(DosHandle handle);
std::uint16_t DosClose(DosHandle handle);

// Deletes a name; a symlink is removed itself, never its target. A
// directory is 5.
std::uint16_t DosDelete(std::string_view path);

// Directories. A missing one (or missing parent) is 3; making one that
// exists, or removing one that is not empty, is 5.
std::uint16_t DosMakeDir(std::string_view path);
std::uint16_t DosChangeDir(std::string_view path);
std::uint16_t DosRemoveDir(std::string_view path);

}  // namespace dwv
