#pragma once
// Running one command line as a child program, through the command
// interpreter named by COMSPEC ("/C " + command) or directly (the text before
// the first blank is the program, the rest from that blank its parameters).

#include <cstdint>

#include "runtime/short_string.h"

namespace dwv {

// The notification routine: an event code and a value.
using RunNotify = void (*)(std::uint8_t event, std::uint16_t value);

// 0 when the program was loaded and has ended (its exit code is not read),
// a DOS error code when it could not be loaded, -2, -3 or -4 for the memory
// failures.
std::int16_t RunCommand(Str255 command, bool useInterpreter, RunNotify notify);

}  // namespace dwv
