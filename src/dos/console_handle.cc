/*
 * Routes console output into the emulated screen byte by byte, checking for a due repaint once per
 * write.
 */
#include "dos/console_handle.h"

#include "pc/display.h"
#include "pc/terminal.h"
#include "pc/video_adapter.h"

namespace dwv {

bool HandleIsConsole(int handle) { return TerminalIsHandle(handle); }

void ConsoleHandleWrite(std::string_view bytes) {
  for (char c : bytes) VideoTeletype(static_cast<std::uint8_t>(c));
  DisplayPaintIfDue();
}

}  // namespace dwv
