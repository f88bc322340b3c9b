// Fuzzes the picture-mask formatter: any mask and any value render to a text
// of exactly the mask's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "text/format_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::int64_t bits = 0;
  std::memcpy(&bits, data, 8);
  const std::string_view mask(reinterpret_cast<const char*>(data) + 8, size - 8);
  const dwv::Str255 m(mask);
  const auto asLong = static_cast<std::int32_t>(bits);
  double asDouble = 0;
  std::memcpy(&asDouble, data, 8);
  if (dwv::FormatMaskedLong(m, asLong).Size() != m.Size()) std::abort();
  if (dwv::FormatMasked(m, asDouble).Size() != m.Size()) std::abort();
  return 0;
}
