#include "exec/run_in_window.h"

namespace dwv {

// Not in yet: nothing runs; the result says the interpreter could not be
// loaded.
std::int16_t RunInWindow(Str255, bool, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                         std::uint8_t) {
  if (x1 > x2 || y1 > y2 || x1 == 0 || y1 == 0) return 99;
  return 2;
}

}  // namespace dwv
