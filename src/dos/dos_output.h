#pragma once
// The output services of INT 21h that a program's screen output goes
// through, as one vector a hook can take over for the length of a run:
// display character (02h), direct console I/O (06h), display string (09h)
// and write to handle (40h). Requests through the vector come from a running
// child, whose handles 1 and 2 are the console device (its pseudo-terminal);
// DOS's own services print them on the screen as the console does.

#include <cstdint>

namespace dwv {

// One service routine per output request; a hook passes a request on by
// calling the routine of the vector it found.
struct DosOutputVector {
  // 02h: one character.
  void (*displayChar)(std::uint8_t dl) = nullptr;
  // 06h: DL = FFh asks for a key: true with `al` when one waits (zero flag
  // clear). Any other DL is output of that character; false.
  bool (*directConsole)(std::uint8_t dl, std::uint8_t& al) = nullptr;
  // 09h: the characters up to, not including, the first "$".
  void (*displayString)(const char* text) = nullptr;
  // 40h: carry clear gives true with `ax` the bytes written; carry set gives
  // false with `ax` the DOS error code.
  bool (*writeHandle)(std::uint16_t handle, const char* data, std::uint16_t count, std::uint16_t& ax) = nullptr;
  bool operator==(const DosOutputVector&) const = default;
};

// DOS's own output services.
DosOutputVector DosOwnOutputServices();

// Get and set the vector (35h and 25h for INT 21h). It starts as DOS's own.
DosOutputVector DosGetOutputVector();
void DosSetOutputVector(const DosOutputVector& vector);

}  // namespace dwv
