#pragma once
// Self-extracting archives: a program (a DOS .EXE, or any other stub) with
// an archive inside, found the way the DOS archivers find their own
// self-extractors. A ZIP self-extractor ends with the ZIP end record; an
// ARJ or LHA one holds its first archive header within the first 64 KiB.
// The tests are made in that order, on the bytes alone.

#include <cstdint>
#include <string>
#include <string_view>

namespace dwv {

enum class SelfExtractorKind { kNone, kZip, kArj, kLzh };

// How far into a file an ARJ or LHA header is looked for.
inline constexpr std::size_t kSelfExtractorHeadSearch = 64 * 1024;
// The bytes of the file's start the tests need: the search range and room
// for the largest ARJ header that starts in it.
inline constexpr std::size_t kSelfExtractorHeadBytes = kSelfExtractorHeadSearch + 2600 + 8;
// The bytes of the file's end that can hold a ZIP end record (22 bytes and
// a comment of up to 65535).
inline constexpr std::size_t kSelfExtractorTailBytes = 22 + 65535;

// The kind of archive the bytes hold: `head` is the start of the file (up
// to kSelfExtractorHeadBytes), `tail` its last bytes (up to
// kSelfExtractorTailBytes), `fileSize` its whole size.
SelfExtractorKind SelfExtractorKindOf(std::string_view head, std::string_view tail, std::uint64_t fileSize);

// The sizes an ARJ basic header may have: at least its fixed part, at most
// what arj itself writes.
inline constexpr std::size_t kArjBasicHeaderMin = 30;
inline constexpr std::size_t kArjBasicHeaderMax = 2600;

// The offset in `bytes` of the first ARJ main header (type 2, header CRC-32
// right, whole inside `bytes`) that starts at `from` or later and before
// `searchEnd`; -1 when there is none.
long FindArjMainHeaderIn(std::string_view bytes, std::size_t from, std::size_t searchEnd);

// The offset in `head` of the first ARJ main header that starts within
// kSelfExtractorHeadSearch bytes and whose header CRC-32 is right; -1 when
// there is none.
long FindArjMainHeader(std::string_view head);

// The kind of the file open on `fd`: its first and last bytes read (the
// file's position is left alone); kNone for anything but a regular file
// that can be read.
SelfExtractorKind SelfExtractorKindOfFile(int fd);

// The kind of the file at the host path (opened without waiting: a FIFO or
// device is kNone, as is a file that cannot be read).
SelfExtractorKind SelfExtractorKindOfPath(const std::string& hostPath);

// "ZIP", "ARJ" or "LHA"; "" for kNone.
const char* SelfExtractorKindName(SelfExtractorKind kind);

}  // namespace dwv
