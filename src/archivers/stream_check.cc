/*
 * Decides whether a compressed stream can be read to its end with its checks intact, throwing the
 * output away. The gzip path drives zlib itself using positioned reads, so the descriptor's own
 * offset is neither used nor moved; the other path pulls blocks from a libarchive reader. Both
 * count output against a limit and report through the same verdict.
 */
#include "archivers/stream_check.h"

#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>

namespace dwv::cmd {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

StreamCheck Verdict(StreamVerdict verdict, const char* error = nullptr) {
  // A null error, which libarchive can return, becomes empty text, since a std::string must not be
  // built from null.
  return {verdict, error != nullptr ? error : ""};
}

// Reads up to `size` bytes at `at`; -1 on a read error.
ssize_t ReadAt(int fd, unsigned char* into, std::size_t size, off_t at) {
  while (true) {
    const ssize_t got = ::pread(fd, into, size, at);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Whether another gzip member starts at `at`.
bool GzipMemberAt(int fd, off_t at) {
  unsigned char magic[2] = {};
  return ReadAt(fd, magic, sizeof magic, at) == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
}

struct InflateEnd {
  void operator()(z_stream* z) const { inflateEnd(z); }
};

}  // namespace

StreamCheck CheckGzipStream(int fd, std::uint64_t maxBytes) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib accept only the gzip wrapper and check its
  // trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Verdict(StreamVerdict::kFails, "out of memory");
  const std::unique_ptr<z_stream, InflateEnd> ending(&z);
  const std::unique_ptr<unsigned char[]> in(new unsigned char[kChunk]);
  const std::unique_ptr<unsigned char[]> out(new unsigned char[kChunk]);
  off_t read = 0;  // the file's bytes read so far
  std::uint64_t decompressed = 0;
  while (true) {
    if (z.avail_in == 0) {
      const ssize_t got = ReadAt(fd, in.get(), kChunk, read);
      if (got < 0) return Verdict(StreamVerdict::kFails, "read error");
      if (got == 0) return Verdict(StreamVerdict::kFails, "the gzip data end before their check");
      read += got;
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(kChunk);
    const int r = inflate(&z, Z_NO_FLUSH);
    decompressed += kChunk - z.avail_out;
    // The count runs across members. With a limit of 100000, full rounds give 65536, then 131072,
    // which ends in kBound; exactly the limit passes.
    if (decompressed > maxBytes) return Verdict(StreamVerdict::kBound);
    if (r == Z_STREAM_END) {
      // The member's trailer held; the stream goes on only where the next
      // bytes start another member.
      const off_t next = read - static_cast<off_t>(z.avail_in);
      if (!GzipMemberAt(fd, next)) return Verdict(StreamVerdict::kHolds);
      // Unused input stays in the buffer, so the next member continues from there.
      inflateReset(&z);
      continue;
    }
    // Z_BUF_ERROR only means no progress was possible this round; the loop supplies more input or
    // fresh output space.
    if (r != Z_OK && r != Z_BUF_ERROR) return Verdict(StreamVerdict::kFails, z.msg != nullptr ? z.msg : "bad gzip data");
  }
}

StreamCheck ReadRawStreamToEnd(struct archive* raw, std::uint64_t maxBytes) {
  struct archive_entry* entry = nullptr;
  if (archive_read_next_header(raw, &entry) != ARCHIVE_OK) {
    return Verdict(StreamVerdict::kFails, archive_error_string(raw));
  }
  std::uint64_t decompressed = 0;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(raw, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return Verdict(StreamVerdict::kHolds);
    // Warnings count as failures too.
    if (r != ARCHIVE_OK) return Verdict(StreamVerdict::kFails, archive_error_string(raw));
    decompressed += size;
    if (decompressed > maxBytes) return Verdict(StreamVerdict::kBound);
  }
}

}  // namespace dwv::cmd
