#pragma once
// The archive format of a file as its first bytes show it, for choosing the
// host archiver when the in-process reader cannot read the content.

namespace dwv::cmd {

enum class SniffedFormat { kUnknown, kZip, kLzh, kArj, kArc, kZoo, kRar, kSevenZip };

// From the start of the file open on `fd` (read with pread).
SniffedFormat SniffArchive(int fd);

}  // namespace dwv::cmd
