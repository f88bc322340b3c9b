#pragma once
// The member list of an ARJ archive, read from its header chain. The host
// arj matches names case-sensitively, so its command line needs the stored
// spellings; the chain also tells files from folders, labels and encrypted
// ("garbled") members before arj is run.

#include <cstdint>
#include <string>
#include <vector>

namespace dwv::cmd {

// One local header of an ARJ archive.
struct ArjMember {
  std::string name;           // as stored (`/` or `\` separated)
  std::uint8_t fileType = 0;  // 0 binary, 1 text, 3 folder, 4 volume label, 5 chapter label
  std::uint8_t flags = 0;     // 01h garbled, 04h volume, 08h continued from a previous volume
  bool IsPlainFile() const { return (fileType == 0 || fileType == 1) && (flags & 0x0D) == 0; }
};

// The members of the ARJ archive open on `fd`; false when the content does
// not start with an ARJ main header, nor holds one (a self-extractor's)
// within its first 64 KiB (the list then holds what was read).
bool ReadArjMembers(int fd, std::vector<ArjMember>& members);

}  // namespace dwv::cmd
