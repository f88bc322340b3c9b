#include "dos/dos_output.h"

#include <cstring>
#include <string_view>

#include "dos/console_handle.h"
#include "dos/dos_error.h"

namespace dwv {

namespace {

void OwnDisplayChar(std::uint8_t dl) {
  const char c = static_cast<char>(dl);
  ConsoleHandleWrite(std::string_view(&c, 1));
}

// The keyboard belongs to the terminal the program runs on; a child's
// console input request never finds a key waiting.
bool OwnDirectConsole(std::uint8_t dl, std::uint8_t& al) {
  if (dl == 0xFF) {
    al = 0;
    return false;
  }
  OwnDisplayChar(dl);
  al = dl;
  return false;
}

void OwnDisplayString(const char* text) {
  const char* end = std::strchr(text, '$');
  ConsoleHandleWrite(end != nullptr ? std::string_view(text, static_cast<std::size_t>(end - text))
                                    : std::string_view(text));
}

// Handles 1 and 2 of a child are its console; it never hands DOS any other
// handle of its own through this vector.
bool OwnWriteHandle(std::uint16_t handle, const char* data, std::uint16_t count, std::uint16_t& ax) {
  if (handle != 1 && handle != 2) {
    ax = kDosInvalidHandle;
    return false;
  }
  ConsoleHandleWrite(std::string_view(data, count));
  ax = count;
  return true;
}

DosOutputVector gVector = DosOwnOutputServices();

}  // namespace

DosOutputVector DosOwnOutputServices() {
  return DosOutputVector{.displayChar = OwnDisplayChar, .directConsole = OwnDirectConsole, .displayString = OwnDisplayString, .writeHandle = OwnWriteHandle};
}

DosOutputVector DosGetOutputVector() { return gVector; }
void DosSetOutputVector(const DosOutputVector& vector) { gVector = vector; }

}  // namespace dwv
