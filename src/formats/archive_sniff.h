#pragma once
// The archive format of a file as its first bytes show it, for choosing the
// host archiver when the in-process reader cannot read the content.

namespace dwv::cmd {

enum class SniffedFormat { kUnknown, kZip, kLzh, kArj, kArc, kZoo, kRar, kSevenZip };

// From the start of the file open on `fd` (read with pread).
SniffedFormat SniffArchive(int fd);

// The archive inside a self-extracting program open on `fd` (a regular
// file): kZip, kArj or kLzh as the DOS archivers find their own
// self-extractors (dos/self_extractor.h), kUnknown for anything else.
SniffedFormat SniffSelfExtractor(int fd);

}  // namespace dwv::cmd
