#pragma once
// Minimal RAR archives for tests, written from the documented block layouts:
// RAR 4 (marker block, main header, file headers, end block, each header
// with the low 16 bits of its CRC-32) and RAR 5 (signature, then headers of
// variable-length integers, each with its CRC-32). Every member is stored
// (no compression), so any reader can check the data as it is.

#include <cstdint>
#include <string>
#include <vector>

namespace dwv::testsupport {

// One member. `kind` chooses a regular file, a folder, or a Unix symbolic
// link whose `data` is the target; `encrypted` marks the member as
// password-protected (its data is then noise to a reader without the key).
struct RarMember {
  enum class Kind { kFile, kFolder, kSymlink };
  std::string name;  // as stored; "/" separates folders
  std::string data;
  Kind kind = Kind::kFile;
  bool encrypted = false;
};

std::string MakeRar4(const std::vector<RarMember>& members);
std::string MakeRar5(const std::vector<RarMember>& members);

std::uint32_t Crc32(const std::string& bytes);

}  // namespace dwv::testsupport
