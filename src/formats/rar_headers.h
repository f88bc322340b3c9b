#pragma once
// What libarchive's RAR readers leave unsaid of a member, read from the
// file headers of the archive ourselves: whether its data is encrypted (the
// RAR 5 reader does not report it) and its CRC-32 (neither reader checks it
// on stored data).

#include <cstdint>
#include <string>
#include <vector>

namespace dwv::cmd {

// One file header, in archive order.
struct RarFileRecord {
  std::string name;  // as stored, "\" turned to "/"
  bool encrypted = false;
  bool hasCrc = false;
  std::uint32_t crc = 0;  // of the unpacked data
};

// The file headers of the RAR 4 or RAR 5 archive open on `fd` (read with
// pread, so a reader's position is left alone). False when the file does
// not start with a RAR signature or its headers cannot be walked to the end
// (damaged, cut short, or encrypted themselves); `records` then holds the
// headers read before that.
bool ReadRarFileHeaders(int fd, std::vector<RarFileRecord>& records);

// How a walk of the header chain ended.
enum class RarWalk {
  kNotRar,        // no RAR signature
  kComplete,      // walked to the end
  kDamaged,       // cut short, damaged or with encrypted headers
  kNotAdvancing,  // a header whose size cannot move the walk on (a RAR 4
                  // block shorter than its own fixed part, a RAR 5 header
                  // of size 0): a reader that trusts it reads the same
                  // place again
};

// ReadRarFileHeaders, telling how the walk ended.
RarWalk WalkRarHeaders(int fd, std::vector<RarFileRecord>& records);

}  // namespace dwv::cmd
