// Fuzzes the central-directory reader that finds a ZIP's FIFO, device and
// socket members: any bytes are read without a crash or a hang. Names come
// only from an archive whose end checks out, at most one for each of its
// central headers, each one whole as a central header made on Unix with
// such a file type names it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/zip_end.h"
#include "formats/zip_members.h"
#include "fuzz_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whether `name` stands in `bytes` as the name of a central header made on
// Unix whose file type is none of regular file, folder and symbolic link:
// the 46 bytes before it hold the header's signature, host byte, name
// length and mode.
bool NamedBySpecialHeader(std::string_view bytes, const std::string& name) {
  for (std::size_t at = bytes.find(name, 46); at != std::string_view::npos; at = bytes.find(name, at + 1)) {
    const std::string_view header = bytes.substr(at - 46, 46);
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
    const std::uint32_t type = (byte(40) | byte(41) << 8) & 0170000;
    if (header.substr(0, 4) == "PK\x01\x02" && byte(5) == 3 && (byte(28) | byte(29) << 8) == name.size() &&
        type != 0 && type != 0100000 && type != 0040000 && type != 0120000)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int fd = FuzzFileWith(data, size);
  const std::vector<std::string> special = dwv::cmd::ZipSpecialMembers(fd);
  if (special.empty()) return 0;
  dwv::cmd::ZipEnd end;
  Check(dwv::cmd::FindZipEnd(fd, size, end) == dwv::cmd::ZipEndStatus::kFound);
  Check(special.size() <= end.entries);
  for (const std::string& name : special) Check(NamedBySpecialHeader(bytes, name));
  Check(dwv::cmd::ZipSpecialMembers(fd) == special);
  return 0;
}
