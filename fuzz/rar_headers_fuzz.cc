// Fuzzes our own walk of RAR file headers: any bytes are walked without a
// crash or a hang, and every record it gives has a name that fits in the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/rar_headers.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = FuzzFileWith(data, size);
  std::vector<dwv::cmd::RarFileRecord> records;
  dwv::cmd::ReadRarFileHeaders(fd, records);
  for (const dwv::cmd::RarFileRecord& record : records) {
    if (record.name.size() > size) std::abort();
  }
  return 0;
}
