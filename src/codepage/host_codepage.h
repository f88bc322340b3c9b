#pragma once
// The code page at the host boundary. Inside both executables every text is
// CP437, as on DOS; the host speaks UTF-8. Host text that is valid UTF-8 is
// converted to CP437 on the way in; DOS text goes back to UTF-8 on the way
// out (opening, creating, running a program). Bytes that are not valid UTF-8
// pass as they are. Codes 0-127 are ASCII both ways; 128-255 are the
// accented letters, box drawing, Greek and mathematical signs of the PC.
//
// A whole text goes both ways at once: HostToCp437(Cp437ToHost(t)) gives t
// back for every text t. Converting pieces of a converted text one by one
// does not promise that.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dwv {

// Host text (a parameter, an environment value, a file name) as CP437.
// False when it is valid UTF-8 holding a character that CP437 lacks; `out`
// then holds the text unconverted.
bool HostToCp437(std::string_view host, std::string& out);
std::string HostToCp437(std::string_view host);

// DOS text (CP437) as the host spells it: ASCII stays, codes 128-255 become
// their UTF-8 characters. A text that is valid UTF-8 holding a character
// CP437 lacks is host text that HostToCp437 kept unconverted (a program path
// in a folder with such a name), and is left as it is. Any other text is
// taken as CP437, also where its bytes happen to form UTF-8 ("├ë" is C3 89,
// the UTF-8 of "É"): so a name from a stranger always names its own file.
// Host paths (what DosResolvePath gives) are host text already and go to
// the host as they are, never through here.
std::string Cp437ToHost(std::string_view dos);

// Every byte of `dos` as its CP437 character in UTF-8, without exception:
// the one host spelling whose CP437 form is exactly `dos`. File names are
// spelled this way, so a name the program makes is found again by itself.
std::string Cp437ToUtf8(std::string_view dos);

// The Unicode character of a CP437 code, and the code of a character (false
// when CP437 lacks it; characters below 128 are their own codes).
char32_t Cp437ToUnicode(std::uint8_t code);
bool UnicodeToCp437(char32_t character, std::uint8_t& code);

// The UTF-8 bytes of `c` (at most U+10FFFF) in `bytes`; how many. A
// constant expression, so the glyph table is made of it when compiled.
constexpr std::size_t EncodeUtf8(char32_t c, char (&bytes)[4]) {
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (c >> 18));
  bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The UTF-8 character that starts at byte `at` of `text` and its length in
// bytes; 0 when no well-formed character starts there.
std::size_t DecodeUtf8At(std::string_view text, std::size_t at, char32_t& character);

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF. Plain ASCII is valid UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace dwv
