#pragma once
// ASCII letters in upper or lower case, every other byte as it is: host
// names and command words compared or spelt without regard to case (the
// DOS country case of letters above 127 is in country_case.h).

#include <string>
#include <string_view>

namespace dwv {

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiUpperText(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

inline std::string AsciiLowerText(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

// Whether `a` and `b` are the same but for the case of ASCII letters.
inline bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace dwv
