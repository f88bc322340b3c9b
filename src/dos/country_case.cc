/*
 * Upper-cases single-byte text without consulting the host's locale. DosUpperName folds each byte
 * through DosUpperChar, which shifts a to z itself and leaves the rest to the table behind
 * DosCountryUpperCase.
 */
#include "dos/country_case.h"

#include <array>
#include <cstdint>

namespace dwv {

namespace {

constexpr unsigned kTableFirst = 128;
constexpr unsigned kTableLast = 165;

// Upper case of codes 128..165.
constexpr std::array<std::uint8_t, kTableLast - kTableFirst + 1> kUpperTable = {
    128, 154, 69,  65,  142, 65,  143, 128,  // 128..135
    69,  69,  69,  73,  73,  73,  142, 143,  // 136..143
    144, 146, 146, 79,  153, 79,  85,  85,   // 144..151
    89,  153, 154, 155, 156, 157, 158, 159,  // 152..159
    65,  73,  79,  85,  165, 165,            // 160..165
};

}  // namespace

char DosCountryUpperCase(char c) {
  // A plain char may be signed, so code 129 could arrive negative; as unsigned it reads entry 129
  // - 128 = 1, which is 154.
  const unsigned code = static_cast<unsigned char>(c);
  if (code < kTableFirst || code > kTableLast) return c;
  return static_cast<char>(kUpperTable[code - kTableFirst]);
}

char DosUpperChar(char c) {
  const unsigned code = static_cast<unsigned char>(c);
  if (code >= 'a' && code <= 'z') return static_cast<char>(code - 32);
  return DosCountryUpperCase(c);
}

std::string DosUpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = DosUpperChar(c);
  return upper;
}

}  // namespace dwv
