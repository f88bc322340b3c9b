#pragma once
// Picture-mask number formatting. The first run of format characters
// (# @ * $ - + , .) in a mask is the number field; the value is rendered into
// it and everything around it is copied unchanged. The result always has the
// mask's length; a number that does not fit shows "*" in every digit position.

#include <cstdint>

#include "runtime/short_string.h"

namespace dwv {

// The engine: renders `value` into `mask`. The last "," or "." of the field
// is its decimal point; digit positions right of it are decimal places.
Str255 FormatMasked(Str255 mask, double value);

// Integer entry: a field that runs to the end of the mask gets no decimal
// places (every "," and "." in it groups); every 32-bit value comes out exact.
Str255 FormatMaskedLong(Str255 mask, std::int32_t value);

}  // namespace dwv
