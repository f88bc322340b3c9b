// Fuzzes our own ARC reader: any bytes are walked and every member listed
// is decoded without a crash, a hang or work past the budget; a member
// decoded whole has the size and CRC-16 its header gives, and no member
// gives more bytes than its header says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/arc_decode.h"
#include "formats/arc_members.h"
#include "formats/crc16.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dwv::cmd;
  const ArcSource source = ArcSourceOfBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<ArcMember> members;
  ReadArcMembers(source, 64, members);
  std::uint64_t budget = 8u << 20;
  for (const ArcMember& member : members) {
    Check(member.name.size() <= 12);
    Check(member.dataOffset <= size);
    std::uint64_t made = 0;
    std::uint16_t crc = 0;
    const std::uint64_t before = budget;
    const ArcDecode result = DecodeArcMember(
        source, member,
        [&](const unsigned char* bytes, std::size_t count) {
          made += count;
          crc = dwv::Crc16Update(crc, bytes, count);
          return true;
        },
        budget);
    Check(budget <= before);
    Check(made <= member.originalSize);
    if (result == ArcDecode::kOk) Check(made == member.originalSize && crc == member.crc);
    if (result == ArcDecode::kUnknownMethod) Check(made == 0 && !ArcMethodDecoded(member.method));
    if (result == ArcDecode::kOverBudget) break;
  }
  return 0;
}
