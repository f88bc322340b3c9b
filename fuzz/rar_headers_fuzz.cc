// Fuzzes our own walk of RAR file headers: any bytes are walked without a
// crash or a hang, and every record it gives has a name that fits in the
// input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/rar_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("rar", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  std::vector<dwv::cmd::RarFileRecord> records;
  dwv::cmd::ReadRarFileHeaders(fd, records);
  for (const dwv::cmd::RarFileRecord& record : records) {
    if (record.name.size() > size) std::abort();
  }
  return 0;
}
