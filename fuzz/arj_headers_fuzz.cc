// Fuzzes the walk of an ARJ archive's header chain: any bytes are walked
// without a crash or a hang. A list is given only for bytes that start with
// an ARJ header or hold a main header a self-extractor's search finds; its
// headers lie apart in the input (40 bytes each at least, the main header's
// among them), and every name is a NUL-free run of the input that fits in a
// basic header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/arj_headers.h"
#include "formats/self_extractor.h"
#include "fuzz_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The smallest header in a chain: the signature and size (4), the fixed
// part of the basic header (30), its CRC-32 (4) and the end of the extended
// headers (2).
constexpr std::size_t kSmallestHeader = 4 + dwv::kArjBasicHeaderMin + 4 + 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int fd = FuzzFileWith(data, size);
  std::vector<dwv::cmd::ArjMember> members;
  const bool ok = dwv::cmd::ReadArjMembers(fd, members);
  if (!ok) {
    Check(members.empty());
    return 0;
  }
  Check(bytes.substr(0, 2) == "\x60\xEA" || dwv::FindArjMainHeader(bytes.substr(0, dwv::kSelfExtractorHeadBytes)) >= 0);
  Check((members.size() + 1) * kSmallestHeader <= size);
  for (const dwv::cmd::ArjMember& member : members) {
    Check(member.name.find('\0') == std::string::npos);
    Check(member.name.size() < dwv::kArjBasicHeaderMax);
    Check(bytes.find(member.name) != std::string_view::npos);
  }
  return 0;
}
