#pragma once
// Code page 437 as the PC's character generator draws it: each of the 256
// character codes as the UTF-8 text of its glyph. The control codes 1-31 and
// 127 have their PC pictures, not their control meanings; codes 0, 32 and 255
// all look blank and share the glyph " ".

#include <cstdint>
#include <string_view>

namespace dwv {

// The glyph of `code` as UTF-8 (one to three bytes, one terminal column).
std::string_view Cp437Glyph(std::uint8_t code);

}  // namespace dwv
