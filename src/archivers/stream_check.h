#pragma once
// The check at the end of the compression stream an archive comes in (a
// tar in gzip, bzip2, xz, ...). A tar has no check over its members' data,
// and deflate none of its own before the gzip trailer: damaged gzip data can
// decode to other bytes without a word. A member read from such a stream is
// known whole only once the stream has been read to its end and its check
// (gzip's CRC-32 and length, bzip2's block and stream CRCs, xz's check,
// lzip's CRC-32, the zstd and lz4 checksums where the stream has them)
// has held.

#include <archive.h>

#include <cstdint>
#include <string>

namespace dwv::cmd {

enum class StreamVerdict {
  kHolds,  // read to its end; its check held (or it has none: compress, lzma)
  kFails,  // its check failed, or its data end or break off before it
  kBound,  // more than the bytes allowed would be decompressed to reach it
};

struct StreamCheck {
  StreamVerdict verdict = StreamVerdict::kFails;
  std::string error;  // what failed, for the screen
};

// Reads the gzip members of the file open on `fd` from its start, each to
// its trailer, with zlib, which checks each trailer's CRC-32 and length;
// bytes after a member that start no other member end the stream (as
// libarchive reads it). At most `maxBytes` are decompressed.
StreamCheck CheckGzipStream(int fd, std::uint64_t maxBytes);

// Reads the one entry of a libarchive reader of the raw format (the whole
// decompressed stream, through the reader's filters) to its end, at most
// `maxBytes` of it: each filter's library checks what its format has.
StreamCheck ReadRawStreamToEnd(struct archive* raw, std::uint64_t maxBytes);

}  // namespace dwv::cmd
