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

}  // namespace dwv::e2e
