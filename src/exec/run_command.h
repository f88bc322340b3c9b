#pragma once
// Running one command line as a child program, through the command
// interpreter named by COMSPEC ("/C " + command) or directly (the text before
// the first blank is the program, the rest from that blank its parameters).

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/short_string.h"

namespace dwv {

// The notification routine: an event code and a value.
using RunNotify = void (*)(std::uint8_t event, std::uint16_t value);

// 0 when the program was loaded and has ended (its exit code is not read),
// a DOS error code when it could not be loaded, -2, -3 or -4 for the memory
// failures.
std::int16_t RunCommand(Str255 command, bool useInterpreter, RunNotify notify);

// What runs the program once the memory is released and the vectors are
// exchanged: load and execute, or the adoption of a command that ran ahead
// (command_ahead.h). A DOS error code.
struct CommandExecutor {
  std::uint16_t (*load)(void* context, std::string_view program, std::string_view tail) = nullptr;
  void* context = nullptr;
  // Whether RunCommand makes the vector exchange around `load`; one that
  // starts nothing new does not need it.
  bool exchange = true;
};
CommandExecutor LoadAndExecuteNow();

// RunCommand with the program run by `executor`.
std::int16_t RunCommandWith(Str255 command, bool useInterpreter, RunNotify notify, const CommandExecutor& executor);

// The program and the command tail RunCommand would load for `command`.
void CommandProgram(Str255 command, bool useInterpreter, ShortString<79>& program, std::string& tail);

}  // namespace dwv
