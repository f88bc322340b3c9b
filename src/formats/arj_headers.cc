#include "formats/arj_headers.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "formats/little_endian.h"
#include "formats/self_extractor.h"

namespace dwv::cmd {

namespace {

constexpr std::size_t kMaxBasicHeader = 2600;  // the largest header arj itself writes
constexpr std::size_t kMaxMembers = 65536;

bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// One header at `offset`: fills `header` with its basic header and moves
// `offset` past the extended headers. False at the end marker or a fault.
bool ReadHeader(int fd, std::uint64_t& offset, std::vector<unsigned char>& header) {
  unsigned char start[4];
  if (!ReadAt(fd, offset, start, 4) || start[0] != 0x60 || start[1] != 0xEA) return false;
  const std::size_t size = LittleEndian32(start + 2, 2);
  if (size == 0 || size > kMaxBasicHeader) return false;
  header.resize(size);
  if (!ReadAt(fd, offset + 4, header.data(), size)) return false;
  offset += 4 + size + 4;  // the basic header and its CRC-32
  while (true) {
    unsigned char ext[2];
    if (!ReadAt(fd, offset, ext, 2)) return false;
    offset += 2;
    const std::uint32_t extSize = LittleEndian32(ext, 2);
    if (extSize == 0) break;
    offset += extSize + 4;
  }
  return header[0] >= 30 && header[0] <= size;
}

// Where the archive starts: at the start of the file, or, in a
// self-extractor, at the first main header with a right CRC-32 within the
// first 64 KiB, as arj finds its own.
bool FindMainHeader(int fd, std::uint64_t& offset) {
  std::vector<unsigned char> header;
  std::uint64_t at = 0;
  if (ReadHeader(fd, at, header)) {
    offset = 0;
    return true;
  }
  std::string head(kSelfExtractorHeadBytes, '\0');
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got <= 0) return false;
  head.resize(static_cast<std::size_t>(got));
  const long found = FindArjMainHeader(head);
  if (found < 0) return false;
  offset = static_cast<std::uint64_t>(found);
  return true;
}

}  // namespace

bool ReadArjMembers(int fd, std::vector<ArjMember>& members) {
  members.clear();
  std::uint64_t offset = 0;
  std::vector<unsigned char> header;
  if (!FindMainHeader(fd, offset) || !ReadHeader(fd, offset, header)) return false;  // the main header
  while (members.size() < kMaxMembers && ReadHeader(fd, offset, header)) {
    ArjMember member;
    member.flags = header[4];
    member.fileType = header[6];
    const std::size_t nameAt = header[0];
    const auto* nameStart = reinterpret_cast<const char*>(header.data() + nameAt);
    member.name.assign(nameStart, strnlen(nameStart, header.size() - nameAt));
    offset += LittleEndian32(header.data() + 12, 4);  // the packed data
    members.push_back(std::move(member));
  }
  return true;
}

}  // namespace dwv::cmd
