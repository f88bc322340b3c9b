#include "support/rar_writer.h"

#include <array>

namespace dwv::testsupport {

namespace {

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// RAR 5's variable-length integer: 7 bits a byte, low bits first, the top
// bit set on every byte but the last.
void PutVint(std::string& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (v != 0);
}

// 1994-03-07 12:00:00 as a DOS date and time.
constexpr std::uint32_t kDosTime = ((14u << 9 | 3u << 5 | 7u) << 16) | (12u << 11);
constexpr std::uint32_t kUnixTime = 762998400u;

// A RAR 4 block: CRC (low 16 bits of the CRC-32 of what follows it), type,
// flags, size of the header, then the rest of the header.
std::string Rar4Block(std::uint8_t type, std::uint16_t flags, const std::string& rest) {
  std::string body;
  body += static_cast<char>(type);
  Put16(body, flags);
  Put16(body, static_cast<std::uint32_t>(2 + 1 + 2 + 2 + rest.size()));
  body += rest;
  std::string block;
  Put16(block, Crc32(body) & 0xFFFF);
  return block + body;
}

// A RAR 5 header: CRC-32 of the size field and the header, the header size,
// then the header (type, flags, and the rest).
std::string Rar5Header(const std::string& header) {
  std::string sized;
  PutVint(sized, header.size());
  sized += header;
  std::string out;
  Put32(out, Crc32(sized));
  return out + sized;
}

}  // namespace

std::uint32_t Crc32(const std::string& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string MakeRar4(const std::vector<RarMember>& members) {
  std::string out("Rar!\x1A\x07\x00", 7);
  out += Rar4Block(0x73, 0, std::string(6, '\0'));
  for (const RarMember& m : members) {
    const bool unixHost = m.kind == RarMember::Kind::kSymlink;
    std::uint16_t flags = 0x8000;  // a data area follows the header
    if (m.encrypted) flags |= 0x0004;
    if (m.kind == RarMember::Kind::kFolder) flags |= 0x00E0;
    std::string name = m.name;
    if (!unixHost)
      for (char& c : name)
        if (c == '/') c = '\\';
    std::uint32_t attributes = 0x20;
    if (m.kind == RarMember::Kind::kFolder) attributes = 0x10;
    if (unixHost) attributes = 0120777;
    std::string rest;
    Put32(rest, static_cast<std::uint32_t>(m.data.size()));  // packed size
    Put32(rest, static_cast<std::uint32_t>(m.data.size()));  // unpacked size
    rest += static_cast<char>(unixHost ? 3 : 0);              // host: Unix or MS-DOS
    Put32(rest, Crc32(m.data));
    Put32(rest, kDosTime);
    rest += static_cast<char>(20);    // version needed: 2.0
    rest += static_cast<char>(0x30);  // method: store
    Put16(rest, static_cast<std::uint32_t>(name.size()));
    Put32(rest, attributes);
    rest += name;
    out += Rar4Block(0x74, flags, rest);
    out += m.data;
  }
  out += Rar4Block(0x7B, 0x4000, "");
  return out;
}

std::string MakeRar5(const std::vector<RarMember>& members) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  {
    std::string main;
    PutVint(main, 1);  // main archive header
    PutVint(main, 0);  // header flags
    PutVint(main, 0);  // archive flags
    out += Rar5Header(main);
  }
  for (const RarMember& m : members) {
    const bool folder = m.kind == RarMember::Kind::kFolder;
    std::string extra;
    if (m.encrypted) {
      // File encryption record: AES-256, version 0, no check value, a
      // KDF count, salt and IV.
      std::string record;
      PutVint(record, 0x01);  // type: encryption
      PutVint(record, 0);     // version
      PutVint(record, 0);     // flags
      record += static_cast<char>(15);
      record += std::string(16, 'S');
      record += std::string(16, 'I');
      PutVint(extra, record.size());
      extra += record;
    }
    if (m.kind == RarMember::Kind::kSymlink) {
      std::string record;
      PutVint(record, 0x05);  // type: file system redirection
      PutVint(record, 1);     // Unix symbolic link
      PutVint(record, 0);     // flags
      PutVint(record, m.data.size());
      record += m.data;
      PutVint(extra, record.size());
      extra += record;
    }
    std::string header;
    PutVint(header, 2);  // file header
    std::uint64_t headerFlags = 0x0002;  // a data area follows
    if (!extra.empty()) headerFlags |= 0x0001;
    PutVint(header, headerFlags);
    if (!extra.empty()) PutVint(header, extra.size());
    PutVint(header, m.data.size());  // data size
    std::uint64_t fileFlags = 0x0002 | 0x0004;  // time and CRC present
    if (folder) fileFlags |= 0x0001;
    PutVint(header, fileFlags);
    PutVint(header, m.data.size());  // unpacked size
    PutVint(header, m.kind == RarMember::Kind::kSymlink ? 0120777 : (folder ? 040755 : 0100644));
    Put32(header, kUnixTime);
    Put32(header, Crc32(m.data));
    PutVint(header, 0);  // compression: version 0, stored
    PutVint(header, 1);  // host: Unix
    PutVint(header, m.name.size());
    header += m.name;
    header += extra;
    out += Rar5Header(header);
    out += m.data;
  }
  std::string end;
  PutVint(end, 5);  // end of archive
  PutVint(end, 0);
  PutVint(end, 0);
  out += Rar5Header(end);
  return out;
}

}  // namespace dwv::testsupport
