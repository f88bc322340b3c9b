#pragma once
// The console device behind the standard streams: renders characters at the
// cursor in the current window and textAttribute, wraps at the window's right
// edge, scrolls only the window, acts on CR, LF, BS and BEL, and turns a
// pending Ctrl-Break into "^C" and the end of the program. It never fails.

#include <cstdint>
#include <string_view>

#include "runtime/text_stream.h"

namespace dwv {

void ConsoleAttach(TextStream& stream);
std::uint16_t ConsoleOpen(TextStream& stream);
std::uint16_t ConsoleWrite(TextStream& stream);
std::uint16_t ConsoleClose(TextStream& stream);

// The character path, one character at a time through the video services.
void EmitChar(char c);
void PutCell(char c);
// Moves `row` down by one, or scrolls the window when it is the last row.
void LineFeed(std::uint8_t& row);
// The direct path for a whole buffer: runs of cells stored at once, the
// cursor placed once at the end.
void RenderDirect(const char* chars, std::uint16_t count);
// A last line of the run, written where nothing may end it any more (the
// run-time error report at the ending): on a line of its own in the current
// window, followed by a line end, and without the Ctrl-Break check that a
// write statement makes.
void ShowLastLine(std::string_view line);
void ServiceBreak();

}  // namespace dwv
