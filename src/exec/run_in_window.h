#pragma once
// Windowed execution: a command runs through RunCommand while the child's
// output is drawn inside a rectangle of the screen, with a cursor of the
// window's own, wrapping and scrolling; the rest of the screen is left alone.

#include <cstdint>

#include "exec/run_command.h"
#include "runtime/short_string.h"

namespace dwv {

// Corners 1-based (x1, y1) to (x2, y2). 99 for a bad window (x1 > x2, y1 > y2,
// x1 = 0 or y1 = 0), otherwise RunCommand's result.
std::int16_t RunInWindow(Str255 command, bool useInterpreter, std::uint8_t x1, std::uint8_t y1,
                         std::uint8_t x2, std::uint8_t y2, std::uint8_t attribute);

// RunInWindow with the program run by `executor`.
std::int16_t RunInWindowWith(Str255 command, bool useInterpreter, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2,
                             std::uint8_t y2, std::uint8_t attribute, const CommandExecutor& executor);

}  // namespace dwv
