#pragma once
// DOS's console device behind a file handle: what the program writes to a
// handle that is the terminal (standard output not redirected) goes through
// the adapter's teletype onto the screen, as DOS prints to CON, so the
// mirrored screen stays the one picture of what the terminal shows.

#include <string_view>

namespace dwv {

bool HandleIsConsole(int handle);
void ConsoleHandleWrite(std::string_view bytes);

}  // namespace dwv
