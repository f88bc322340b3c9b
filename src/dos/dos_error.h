#pragma once
// DOS error codes as the file services return them, and the runtime's own
// I/O result codes. Every failure of the DOS-style layer is one of these
// numbers; no message is ever produced here.

#include <cstdint>

namespace dwv {

inline constexpr std::uint16_t kDosOk = 0;
inline constexpr std::uint16_t kDosFileNotFound = 2;
inline constexpr std::uint16_t kDosPathNotFound = 3;
inline constexpr std::uint16_t kDosTooManyOpenFiles = 4;
inline constexpr std::uint16_t kDosAccessDenied = 5;
inline constexpr std::uint16_t kDosInvalidHandle = 6;
inline constexpr std::uint16_t kDosInvalidDrive = 15;
inline constexpr std::uint16_t kDosNoMoreFiles = 18;

// The runtime's I/O results (a stream in the wrong state, a transfer that
// could not complete) and the critical-error band (150 + critical code).
inline constexpr std::uint16_t kIoDiskReadError = 100;
inline constexpr std::uint16_t kIoDiskWriteError = 101;
inline constexpr std::uint16_t kIoFileNotAssigned = 102;
inline constexpr std::uint16_t kIoFileNotOpen = 103;
inline constexpr std::uint16_t kIoFileNotOpenForInput = 104;
inline constexpr std::uint16_t kIoFileNotOpenForOutput = 105;
inline constexpr std::uint16_t kIoWriteProtected = 150;

// Maps a host errno to the DOS code of a failed name-based operation:
// ENOENT is 2, or 3 when `hostPath` is given and its parent is no directory;
// ENOTDIR and ENAMETOOLONG 3; EACCES, EPERM, EISDIR, EEXIST, ELOOP (a refused
// symlink), ENOTEMPTY and EBUSY 5; EMFILE and ENFILE 4; EBADF 6; EROFS 150;
// ENOSPC, EFBIG and EDQUOT 101; EIO 100. Anything else is 5.
std::uint16_t DosErrorFromErrno(int error, const char* hostPath = nullptr);

}  // namespace dwv
