#pragma once
// Archives for the extraction tests. Formats that no tool here writes (ZOO,
// level-0 LZH with a chosen method) and the ARC layout are written from
// their documented headers, members stored; archives with hostile members
// (links, "../" names) are written with libarchive's own writer.

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dwv::extracttest {

// One member of a written archive.
struct Member {
  std::string name;
  std::string data;
  bool deleted = false;  // ZOO only: an entry marked deleted
};

// CRC-16 as ARC, ZOO and LZH use it (polynomial A001h, reflected, start 0).
inline std::uint16_t Crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (const char ch : data) {
    crc ^= static_cast<unsigned char>(ch);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 13-byte NUL-padded name field of ARC and ZOO.
inline void PutName13(std::string& out, const std::string& name) {
  std::string field = name.substr(0, 12);
  field.resize(13, '\0');
  out.append(field);
}

constexpr std::uint16_t kDosDate = (44 << 9) | (3 << 5) | 14;  // 1994-03-14
constexpr std::uint16_t kDosTime = (12 << 11) | (30 << 5);     // 12:30

// An ARC member header of a stored member: 1Ah, the method, the name,
// sizes, date, time and CRC-16 (the data follow).
inline void PutArcHeader(std::string& out, char method, const Member& m) {
  out.push_back('\x1A');
  out.push_back(method);
  PutName13(out, m.name);
  PutLe(out, static_cast<std::uint32_t>(m.data.size()), 4);
  PutLe(out, kDosDate, 2);
  PutLe(out, kDosTime, 2);
  PutLe(out, Crc16(m.data), 2);
  PutLe(out, static_cast<std::uint32_t>(m.data.size()), 4);
}

// ARC (a PAK reader takes it too): per member 1Ah, method 2 (stored), the
// name, sizes, date, time and CRC-16; 1Ah 00h ends the archive.
inline std::string StoredArc(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    PutArcHeader(out, '\x02', m);
    out.append(m.data);
  }
  out.append("\x1A\x00", 2);
  return out;
}

// ARC with its members as Acorn Spark writes them (type 82h: stored, the
// header followed by load and exec address and attributes, four bytes
// each), after a first member of plain ARC. nomarch and unar read Spark
// members; our own ARC reader leaves them to them.
inline std::string SparkMemberArc(const std::vector<Member>& members) {
  std::string out = StoredArc({{"README.TXT", "read me\r\n"}});
  out.resize(out.size() - 2);  // its end mark
  for (const Member& m : members) {
    PutArcHeader(out, '\x82', m);
    PutLe(out, 0xFFFFFD00, 4);  // load address: a typed, dated file
    PutLe(out, 0, 4);
    PutLe(out, 3, 4);  // owner read and write
    out.append(m.data);
  }
  out.append("\x1A\x00", 2);
  return out;
}

// ZOO: the 34-byte archive header, then a chain of directory entries
// (type 0, 51 bytes each, method 0 = stored) each followed by its data,
// ended by an entry whose next pointer is 0.
inline std::string StoredZoo(const std::vector<Member>& members) {
  constexpr std::uint32_t kTag = 0xFDC4A7DC;
  constexpr std::uint32_t kDirSize = 51;
  std::string out = "ZOO 2.10 Archive.\x1A";
  out.resize(20, '\0');
  PutLe(out, kTag, 4);
  PutLe(out, 34, 4);
  PutLe(out, static_cast<std::uint32_t>(-34), 4);
  out.push_back('\x02');
  out.push_back('\x00');
  for (const Member& m : members) {
    const auto here = static_cast<std::uint32_t>(out.size());
    const std::uint32_t dataAt = here + kDirSize;
    const auto next = static_cast<std::uint32_t>(dataAt + m.data.size());
    PutLe(out, kTag, 4);
    out.push_back('\x00');  // type 0
    out.push_back('\x00');  // stored
    PutLe(out, next, 4);
    PutLe(out, dataAt, 4);
    PutLe(out, kDosDate, 2);
    PutLe(out, kDosTime, 2);
    PutLe(out, Crc16(m.data), 2);
    PutLe(out, static_cast<std::uint32_t>(m.data.size()), 4);
    PutLe(out, static_cast<std::uint32_t>(m.data.size()), 4);
    out.push_back('\x01');  // version needed 1.0
    out.push_back('\x00');
    out.push_back(m.deleted ? '\x01' : '\x00');
    out.push_back('\x00');
    PutLe(out, 0, 4);  // no comment
    PutLe(out, 0, 2);
    PutName13(out, m.name);
    out.append(m.data);
  }
  PutLe(out, kTag, 4);
  out.push_back('\x00');
  out.push_back('\x00');
  out.append(kDirSize - 6, '\0');
  return out;
}

// LZH with level-0 headers; `method` is the five-character method id
// ("-lh0-" stored, "-lz4-" LArc stored). A 0 byte ends the archive.
inline std::string Level0Lzh(const std::vector<Member>& members, const std::string& method = "-lh0-") {
  std::string out;
  for (const Member& m : members) {
    std::string header = method;
    PutLe(header, static_cast<std::uint32_t>(m.data.size()), 4);
    PutLe(header, static_cast<std::uint32_t>(m.data.size()), 4);
    PutLe(header, kDosTime, 2);
    PutLe(header, kDosDate, 2);
    header.push_back('\x20');  // archive attribute
    header.push_back('\x00');  // level 0
    header.push_back(static_cast<char>(m.name.size()));
    header.append(m.name);
    PutLe(header, Crc16(m.data), 2);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    out.push_back(static_cast<char>(header.size()));
    out.push_back(static_cast<char>(sum & 0xFF));
    out.append(header);
    out.append(m.data);
  }
  out.push_back('\0');
  return out;
}

// CRC-32 as ZIP uses it (polynomial EDB88320h, reflected).
inline std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char ch : data) {
    crc ^= static_cast<unsigned char>(ch);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// A ZIP whose members use method 1 (shrink, PKZIP 1.x), which libarchive
// does not decode. Each byte is sent as its own 9-bit LZW code, low bits
// first: a valid shrunk stream that never uses the code table.
inline std::string ShrunkZip(const std::vector<Member>& members) {
  std::string out;
  std::string central;
  for (const Member& m : members) {
    std::string packed;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char ch : m.data) {
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(ch)) << count;
      count += 9;
      while (count >= 8) {
        packed.push_back(static_cast<char>(bits & 0xFF));
        bits >>= 8;
        count -= 8;
      }
    }
    if (count > 0) packed.push_back(static_cast<char>(bits & 0xFF));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = Crc32(m.data);
    const auto packedSize = static_cast<std::uint32_t>(packed.size());
    const auto size = static_cast<std::uint32_t>(m.data.size());
    const auto nameSize = static_cast<std::uint32_t>(m.name.size());
    PutLe(out, 0x04034B50, 4);
    for (const std::uint32_t v : {10u, 0u, 1u, std::uint32_t{kDosTime}, std::uint32_t{kDosDate}}) PutLe(out, v, 2);
    PutLe(out, crc, 4);
    PutLe(out, packedSize, 4);
    PutLe(out, size, 4);
    PutLe(out, nameSize, 2);
    PutLe(out, 0, 2);
    out.append(m.name).append(packed);
    PutLe(central, 0x02014B50, 4);
    for (const std::uint32_t v : {10u, 10u, 0u, 1u, std::uint32_t{kDosTime}, std::uint32_t{kDosDate}})
      PutLe(central, v, 2);
    PutLe(central, crc, 4);
    PutLe(central, packedSize, 4);
    PutLe(central, size, 4);
    PutLe(central, nameSize, 2);
    for (int i = 0; i < 4; ++i) PutLe(central, 0, 2);  // extra, comment, disk, internal attributes
    PutLe(central, 0x20, 4);                           // DOS archive attribute
    PutLe(central, offset, 4);
    central.append(m.name);
  }
  const auto centralAt = static_cast<std::uint32_t>(out.size());
  out.append(central);
  PutLe(out, 0x06054B50, 4);
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  PutLe(out, static_cast<std::uint32_t>(members.size()), 2);
  PutLe(out, static_cast<std::uint32_t>(members.size()), 2);
  PutLe(out, static_cast<std::uint32_t>(central.size()), 4);
  PutLe(out, centralAt, 4);
  PutLe(out, 0, 2);
  return out;
}

// A member for libarchive's writer: a file, or a link of either kind.
struct WriterEntry {
  std::string name;
  std::string data;
  enum Kind { kFile, kSymlink, kHardLink, kFolder } kind = kFile;
  std::string target;  // for links
};

inline WriterEntry FileEntry(std::string name, std::string data) {
  return {std::move(name), std::move(data), WriterEntry::kFile, {}};
}
inline WriterEntry LinkEntry(std::string name, WriterEntry::Kind kind, std::string target) {
  return {std::move(name), {}, kind, std::move(target)};
}

// An archive written by libarchive in `format` (e.g. ARCHIVE_FORMAT_ZIP,
// ARCHIVE_FORMAT_TAR_PAX_RESTRICTED), with the writer's `options` if any
// (e.g. "zip:compression=store"); "" on failure.
inline std::string WriteWithLibarchive(int format, const std::vector<WriterEntry>& entries,
                                       const char* options = nullptr) {
  struct archive* a = archive_write_new();
  if (a == nullptr || archive_write_set_format(a, format) != ARCHIVE_OK) return {};
  if (options != nullptr && archive_write_set_options(a, options) != ARCHIVE_OK) return {};
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  std::string result;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) return {};
  for (const WriterEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 760000000, 0);
    switch (e.kind) {
      case WriterEntry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case WriterEntry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case WriterEntry::kHardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        archive_entry_set_size(entry, 0);
        break;
      case WriterEntry::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
    }
    const bool ok = archive_write_header(a, entry) == ARCHIVE_OK &&
                    (e.data.empty() ||
                     archive_write_data(a, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size()));
    archive_entry_free(entry);
    if (!ok) {
      archive_write_free(a);
      return {};
    }
  }
  if (archive_write_close(a) != ARCHIVE_OK) {
    archive_write_free(a);
    return {};
  }
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace dwv::extracttest

namespace dwv::extracttest {

// A ZIP (deflated) whose one member `name` is `size` copies of `byte`,
// written by libarchive in chunks so the member never sits in memory.
inline std::string RepeatedByteZip(const std::string& name, std::uint64_t size, char byte) {
  struct archive* a = archive_write_new();
  std::string result;
  if (a == nullptr) return result;
  std::vector<char> buffer(4 << 20);
  std::size_t used = 0;
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(size));
  const std::vector<char> chunk(1 << 20, byte);
  bool ok = archive_write_set_format_zip(a) == ARCHIVE_OK &&
            archive_write_set_options(a, "zip:compression=deflate,zip:compression-level=1") == ARCHIVE_OK &&
            archive_write_open_memory(a, buffer.data(), buffer.size(), &used) == ARCHIVE_OK &&
            archive_write_header(a, entry) == ARCHIVE_OK;
  for (std::uint64_t done = 0; ok && done < size;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    ok = archive_write_data(a, chunk.data(), take) == static_cast<la_ssize_t>(take);
    done += take;
  }
  ok = ok && archive_write_close(a) == ARCHIVE_OK;
  archive_entry_free(entry);
  archive_write_free(a);
  if (ok) result.assign(buffer.data(), used);
  return result;
}

}  // namespace dwv::extracttest
