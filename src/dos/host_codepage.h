#pragma once
// The code page at the host boundary. Inside both executables every text is
// CP437, as on DOS; the host speaks UTF-8. Host text that is valid UTF-8 is
// converted to CP437 on the way in; DOS text goes back to UTF-8 on the way
// out (opening, creating, running a program). Bytes that are not valid UTF-8
// pass as they are, both ways.

#include <string>
#include <string_view>

namespace dwv {

// Host text (a parameter, an environment value, a file name) as CP437.
// False when it is valid UTF-8 holding a character that CP437 lacks; `out`
// then holds the text unconverted.
bool HostToCp437(std::string_view host, std::string& out);
std::string HostToCp437(std::string_view host);

// DOS text (CP437) as the host spells it: ASCII stays, codes 128-255 become
// their UTF-8 characters. A text that already is valid UTF-8 beyond ASCII
// (a host name taken over as bytes) is left as it is.
std::string Cp437ToHost(std::string_view dos);

}  // namespace dwv
