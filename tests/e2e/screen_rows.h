#pragma once
// What the screen's fixed rows read as UTF-8 text.

#include <string>

namespace dwv::e2e {

// A separator row: 80 upper half blocks.
inline std::string SeparatorRow() {
  std::string s;
  for (int i = 0; i < 80; ++i) s += "\u2580";
  return s;
}

// The help screen's lines, as the program writes them under the banner.
inline constexpr const char* kHelpLines[] = {
    "DIRWEAVE is a sysop utility for PCBoard(tm)",
    "and should be executed with the following syntax:",
    "",
    "     DIRWEAVE [options]",
    "",
    "where options (preceded by '/' or '-') can be:",
    "",
    "     /d<path>          DOS directory where files reside.",
    "     /f<name>          PCBoard directory file to create.",
    "     /i                Ignore description files in compressed files.",
    "     /c[<name>|NONE]   Insert/Delete a comment for ARJ/ZIP compressed files.",
    "",
    "     /?             This help screen.",
    "",
};

}  // namespace dwv::e2e
