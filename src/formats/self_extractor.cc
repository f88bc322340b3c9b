/*
 * Decides which archive format a file carries by looking at two slices of it. The path form opens
 * a descriptor, the descriptor form checks type and size and reads tail and head with pread, and
 * the byte form runs the tests on those slices. The first test that matches settles the answer,
 * and any failure to open or stat gives kNone. No state is kept between calls.
 */
#include "formats/self_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "formats/crc32.h"
#include "formats/little_endian.h"
#include "handles/unique_fd.h"

namespace dwv {

namespace {

// A ZIP end record whose comment reaches exactly to the end of the file and
// whose central directory fits before it.
bool EndsWithZip(std::string_view tail, std::uint64_t fileSize) {
  // At least 22 bytes are needed, or the subtraction that starts the loop would wrap round.
  if (tail.size() < 22 || fileSize < tail.size()) return false;
  // Runs from the last place a whole record fits down to 0: a tail of 30 bytes is tried at 8, 7,
  // ... 0.
  for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
    if (tail.compare(at, 4, "PK\x05\x06") != 0) continue;
    const std::uint32_t commentSize = LittleEndian32(tail, at + 20, 2);
    // A signature that merely occurs inside a comment normally fails here, and the search goes on
    // towards the front.
    if (at + 22 + commentSize != tail.size()) continue;
    const std::uint64_t recordAt = fileSize - tail.size() + at;
    const std::uint32_t centralSize = LittleEndian32(tail, at + 12, 4);
    if (centralSize <= recordAt) return true;
  }
  return false;
}

// An LHA header at `at`: a method id such as "-lh5-" or "-lz4-", a header
// level of 0, 1 or 2, and for levels 0 and 1 the header's checksum.
bool LzhHeaderAt(std::string_view head, std::size_t at) {
  if (at + 22 > head.size()) return false;
  const std::string_view id = head.substr(at + 2, 5);
  if (id[0] != '-' || id[1] != 'l' || id[4] != '-') return false;
  const char kind = id[2];
  const char method = id[3];
  const bool known = (kind == 'h' && ((method >= '0' && method <= '7') || method == 'd')) ||
                     (kind == 'z' && (method == 's' || method == '4' || method == '5'));
  if (!known) return false;
  const auto level = static_cast<unsigned char>(head[at + 20]);
  // Level 2 has a 16-bit header size where the lower levels keep a size byte and a checksum, so
  // only its minimum can be tested.
  if (level == 2) return LittleEndian32(head, at, 2) >= 26;
  if (level > 1) return false;
  const auto size = static_cast<unsigned char>(head[at]);
  if (size < 22 || at + 2 + size > head.size()) return false;
  unsigned sum = 0;
  // The sum covers the `size` bytes after the size and checksum bytes, and only its low 8 bits
  // count: a sum of 0x1234 matches a stored 0x34.
  for (std::size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(head[at + 2 + i]);
  return (sum & 0xFF) == static_cast<unsigned char>(head[at + 1]);
}

bool HasLzhHeader(std::string_view head) {
  const std::size_t end = std::min(head.size(), kSelfExtractorHeadSearch);
  for (std::size_t at = 0; at < end; ++at) {
    // The dash is a cheap filter before the full test. Only the start must lie within the search
    // range; the header itself may run past it.
    if (at + 2 < head.size() && head[at + 2] == '-' && LzhHeaderAt(head, at)) return true;
  }
  return false;
}

// Reads up to `size` bytes at `offset`; what was read.
std::string ReadAt(int fd, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    // End of file and an error both stop the loop, so a caller that needs every byte must compare
    // the length.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

long FindArjMainHeaderIn(std::string_view bytes, std::size_t from, std::size_t searchEnd) {
  const std::size_t end = std::min(bytes.size(), searchEnd);
  for (std::size_t at = from; at < end; ++at) {
    // The length test comes before the second byte is read, so an 0x60 at the very end reads
    // nothing outside `bytes`.
    if (static_cast<unsigned char>(bytes[at]) != 0x60 || at + 4 > bytes.size() ||
        static_cast<unsigned char>(bytes[at + 1]) != 0xEA)
      continue;
    const std::uint32_t size = LittleEndian32(bytes, at + 2, 2);
    // Around the basic header lie 4 bytes of id and size and 4 of CRC, so a size of 30 needs 38
    // bytes. The minimum also makes basic[6] valid below.
    if (size < kArjBasicHeaderMin || size > kArjBasicHeaderMax || at + 4 + size + 4 > bytes.size()) continue;
    const std::string_view basic = bytes.substr(at + 4, size);
    // The first header is the main header: file type 2.
    if (static_cast<unsigned char>(basic[6]) != 2) continue;
    if (Crc32Update(0, basic.data(), basic.size()) == LittleEndian32(bytes, at + 4 + size, 4)) return static_cast<long>(at);
  }
  return -1;
}

long FindArjMainHeader(std::string_view head) { return FindArjMainHeaderIn(head, 0, kSelfExtractorHeadSearch); }

SelfExtractorKind SelfExtractorKindOf(std::string_view head, std::string_view tail, std::uint64_t fileSize) {
  if (EndsWithZip(tail, fileSize)) return SelfExtractorKind::kZip;
  if (FindArjMainHeader(head) >= 0) return SelfExtractorKind::kArj;
  if (HasLzhHeader(head)) return SelfExtractorKind::kLzh;
  return SelfExtractorKind::kNone;
}

SelfExtractorKind SelfExtractorKindOfFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return SelfExtractorKind::kNone;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::size_t tailSize = size < kSelfExtractorTailBytes ? static_cast<std::size_t>(size) : kSelfExtractorTailBytes;
  const std::string tail = ReadAt(fd, size - tailSize, tailSize);
  // Record offsets are counted back from the file's end, so a tail that came up short would put
  // them in the wrong place. The head may be short, as it is for small files.
  if (tail.size() != tailSize) return SelfExtractorKind::kNone;
  return SelfExtractorKindOf(ReadAt(fd, 0, kSelfExtractorHeadBytes), tail, size);
}

SelfExtractorKind SelfExtractorKindOfPath(const std::string& hostPath) {
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; the type is checked afterwards.
  const UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return SelfExtractorKind::kNone;
  return SelfExtractorKindOfFile(fd.Get());
}

const char* SelfExtractorKindName(SelfExtractorKind kind) {
  switch (kind) {
    case SelfExtractorKind::kZip: return "ZIP";
    case SelfExtractorKind::kArj: return "ARJ";
    case SelfExtractorKind::kLzh: return "LHA";
    case SelfExtractorKind::kNone: break;
  }
  return "";
}

}  // namespace dwv
