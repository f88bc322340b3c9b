#pragma once
// ShortString<Max>: a text of 0..Max 8-bit characters (Max <= 255) whose
// length is stored with it. Assigning or building from a longer text keeps
// its first Max characters, silently; joining keeps at most 255 characters.
// Characters are code page 437 bytes; `char` holds them, `Code()` gives the
// unsigned code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dwv {

template <std::size_t Max>
struct ShortString {
  static_assert(Max >= 1 && Max <= 255, "a short string holds at most 255 characters");
  static constexpr std::size_t kMax = Max;

  std::uint8_t length = 0;
  std::array<char, Max> chars{};

  constexpr ShortString() = default;
  constexpr ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose
  constexpr ShortString(const char* text) : ShortString(std::string_view(text)) {}  // NOLINT
  template <std::size_t Other>
  constexpr ShortString(const ShortString<Other>& other) {  // NOLINT: cuts like an assignment
    Assign(other.View());
  }

  constexpr void Assign(std::string_view text) {
    const std::size_t n = text.size() < Max ? text.size() : Max;
    for (std::size_t i = 0; i < n; ++i) chars[i] = text[i];
    length = static_cast<std::uint8_t>(n);
  }

  constexpr std::size_t Size() const { return length; }
  constexpr bool Empty() const { return length == 0; }
  constexpr std::string_view View() const { return {chars.data(), length}; }
  std::string Str() const { return std::string(View()); }
  constexpr char operator[](std::size_t i) const { return chars[i]; }
  constexpr char& operator[](std::size_t i) { return chars[i]; }
  constexpr std::uint8_t Code(std::size_t i) const { return static_cast<std::uint8_t>(chars[i]); }

  // Appends one character when there is room; silently drops it otherwise.
  constexpr void Push(char c) {
    if (length < Max) chars[length++] = c;
  }
  // Drops the characters from `n` on.
  constexpr void Truncate(std::size_t n) {
    if (n < length) length = static_cast<std::uint8_t>(n);
  }

  template <std::size_t Other>
  constexpr bool operator==(const ShortString<Other>& other) const {
    return View() == other.View();
  }
  constexpr bool operator==(std::string_view other) const { return View() == other; }
};

using Str255 = ShortString<255>;

// Joining: the result keeps at most the first 255 characters.
template <std::size_t A, std::size_t B>
constexpr Str255 operator+(const ShortString<A>& a, const ShortString<B>& b) {
  Str255 r(a.View());
  for (char c : b.View()) r.Push(c);
  return r;
}
template <std::size_t A>
constexpr Str255 operator+(const ShortString<A>& a, std::string_view b) {
  Str255 r(a.View());
  for (char c : b) r.Push(c);
  return r;
}
template <std::size_t B>
constexpr Str255 operator+(std::string_view a, const ShortString<B>& b) {
  Str255 r(a);
  for (char c : b.View()) r.Push(c);
  return r;
}
template <std::size_t A>
constexpr Str255 operator+(const ShortString<A>& a, const char* b) {
  return a + std::string_view(b);
}
template <std::size_t B>
constexpr Str255 operator+(const char* a, const ShortString<B>& b) {
  return std::string_view(a) + b;
}

}  // namespace dwv
