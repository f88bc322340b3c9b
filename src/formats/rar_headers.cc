#include "formats/little_endian.h"
#include "formats/rar_headers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "formats/archive_bytes.h"

namespace dwv::cmd {

namespace {

// No header we need is anywhere near this long; a longer one is damage.
constexpr std::uint64_t kMaxHeader = 1 << 20;

std::string SlashName(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// RAR 4: blocks of CRC16, type, flags, header size; a file block (74h)
// holds the packed size, the CRC-32 of the data and the name, and flag 04h
// marks its data encrypted. Flag 80h of the main header (73h) encrypts the
// headers themselves.
RarWalk WalkRar4(int fd, std::uint64_t fileSize, std::vector<RarFileRecord>& records) {
  constexpr RarWalk kFalse = RarWalk::kDamaged;
  std::uint64_t pos = 7;
  std::string block;
  while (pos + 7 <= fileSize) {
    if (!ReadBlockAt(fd, pos, 7, block)) return kFalse;
    const auto type = static_cast<unsigned char>(block[2]);
    const std::uint32_t flags = LittleEndian32(block, 3, 2);
    const std::uint32_t headSize = LittleEndian32(block, 5, 2);
    if (headSize < 7) return RarWalk::kNotAdvancing;
    if (pos + headSize > fileSize) return kFalse;
    if (type == 0x7B) return RarWalk::kComplete;  // end of archive
    if (type == 0x73 && (flags & 0x80) != 0) return kFalse;
    std::uint64_t dataSize = 0;
    if (type == 0x74 || type == 0x7A) {
      if (headSize < 32 || !ReadBlockAt(fd, pos, headSize, block)) return kFalse;
      dataSize = LittleEndian32(block, 7, 4);
      std::size_t nameAt = 32;
      if ((flags & 0x100) != 0) {
        if (headSize < 40) return kFalse;
        dataSize |= static_cast<std::uint64_t>(LittleEndian32(block, 32, 4)) << 32;
        nameAt = 40;
      }
      const std::size_t nameSize = LittleEndian32(block, 26, 2);
      if (nameAt + nameSize > headSize) return kFalse;
      if (type == 0x74) {
        RarFileRecord record;
        std::string name = block.substr(nameAt, nameSize);
        const std::size_t nul = name.find('\0');  // a Unicode form follows the OEM one
        if (nul != std::string::npos) name.resize(nul);
        record.name = SlashName(name);
        record.encrypted = (flags & 0x04) != 0;
        record.hasCrc = true;
        record.crc = LittleEndian32(block, 16, 4);
        records.push_back(record);
      }
    } else if ((flags & 0x8000) != 0) {
      if (headSize < 11 || !ReadBlockAt(fd, pos, 11, block)) return kFalse;
      dataSize = LittleEndian32(block, 7, 4);
    }
    if (dataSize > fileSize - pos - headSize) return kFalse;  // cut short inside the data
    pos += headSize + dataSize;
  }
  return pos == fileSize ? RarWalk::kComplete : kFalse;  // old archivers write no end block
}

// Reads RAR 5's variable-length integer at `at`, advancing it.
bool Vint(const std::string& b, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && at < b.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(b[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// RAR 5: headers of CRC-32, size, type and flags; a file header (2) holds
// the data CRC-32 and the name, and an encryption record (type 1) in its
// extra area marks its data encrypted. An archive encryption header (4)
// encrypts every header after it.
RarWalk WalkRar5(int fd, std::uint64_t fileSize, std::vector<RarFileRecord>& records) {
  constexpr RarWalk kFalse = RarWalk::kDamaged;
  std::uint64_t pos = 8;
  std::string head;
  while (pos < fileSize) {
    // The CRC and up to three bytes of the header size come first.
    if (!ReadBlockAt(fd, pos, static_cast<std::size_t>(std::min<std::uint64_t>(7, fileSize - pos)), head)) return kFalse;
    std::size_t at = 4;
    std::uint64_t headSize = 0;
    if (!Vint(head, at, headSize)) return kFalse;
    if (headSize == 0) return RarWalk::kNotAdvancing;
    if (headSize > kMaxHeader) return kFalse;
    const std::uint64_t bodyAt = pos + at;
    if (bodyAt + headSize > fileSize || !ReadBlockAt(fd, bodyAt, static_cast<std::size_t>(headSize), head)) return kFalse;
    at = 0;
    std::uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
    if (!Vint(head, at, type) || !Vint(head, at, flags)) return kFalse;
    if ((flags & 0x01) != 0 && !Vint(head, at, extraSize)) return kFalse;
    if ((flags & 0x02) != 0 && !Vint(head, at, dataSize)) return kFalse;
    if (extraSize > headSize - at) return kFalse;
    if (type == 4) return kFalse;
    if (type == 5) return RarWalk::kComplete;  // end of archive
    if (type == 2) {
      std::uint64_t fileFlags = 0, unpacked = 0, attributes = 0, method = 0, host = 0, nameSize = 0;
      if (!Vint(head, at, fileFlags) || !Vint(head, at, unpacked) || !Vint(head, at, attributes)) return kFalse;
      if ((fileFlags & 0x02) != 0) at += 4;
      RarFileRecord record;
      if ((fileFlags & 0x04) != 0) {
        if (at + 4 > head.size()) return kFalse;
        record.hasCrc = true;
        record.crc = LittleEndian32(head, at, 4);
        at += 4;
      }
      if (!Vint(head, at, method) || !Vint(head, at, host) || !Vint(head, at, nameSize)) return kFalse;
      if (nameSize > head.size() - at) return kFalse;
      record.name = SlashName(head.substr(at, static_cast<std::size_t>(nameSize)));
      std::size_t extraAt = static_cast<std::size_t>(headSize - extraSize);
      while (extraAt < head.size()) {
        std::uint64_t recordSize = 0, recordType = 0;
        std::size_t typeAt = extraAt;
        if (!Vint(head, typeAt, recordSize) || recordSize == 0 || recordSize > head.size() - typeAt) return kFalse;
        const std::size_t nextAt = typeAt + static_cast<std::size_t>(recordSize);
        if (!Vint(head, typeAt, recordType)) return kFalse;
        if (recordType == 1) record.encrypted = true;
        extraAt = nextAt;
      }
      records.push_back(record);
    }
    if (dataSize > fileSize - bodyAt - headSize) return kFalse;  // cut short inside the data
    pos = bodyAt + headSize + dataSize;
  }
  return pos == fileSize ? RarWalk::kComplete : kFalse;
}

}  // namespace

RarWalk WalkRarHeaders(int fd, std::vector<RarFileRecord>& records) {
  records.clear();
  struct stat st {};
  std::string signature;
  if (::fstat(fd, &st) != 0 || st.st_size < 8 || !ReadBlockAt(fd, 0, 8, signature)) return RarWalk::kNotRar;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  if (std::memcmp(signature.data(), "Rar!\x1A\x07\x01\x00", 8) == 0) return WalkRar5(fd, fileSize, records);
  if (std::memcmp(signature.data(), "Rar!\x1A\x07\x00", 7) == 0) return WalkRar4(fd, fileSize, records);
  return RarWalk::kNotRar;
}

bool ReadRarFileHeaders(int fd, std::vector<RarFileRecord>& records) {
  return WalkRarHeaders(fd, records) == RarWalk::kComplete;
}

}  // namespace dwv::cmd
