#include "text/string_helpers.h"

#include <array>
#include <cstddef>
#include <functional>

#include "dos/country_case.h"

namespace dwv {
namespace {

constexpr unsigned kTableFirst = 128;
constexpr unsigned kTableLast = 165;
using CaseTable = std::array<std::uint8_t, kTableLast - kTableFirst + 1>;

// Lower case of codes 128..165: only the eight capitals that have a small
// letter in code page 437 change.
constexpr CaseTable kLowerTable = {
    135, 129, 130, 131, 132, 133, 134, 135,  // 128..135
    136, 137, 138, 139, 140, 141, 132, 134,  // 136..143
    130, 145, 145, 147, 148, 149, 150, 151,  // 144..151
    152, 148, 129, 155, 156, 157, 158, 159,  // 152..159
    160, 161, 162, 163, 164, 164,            // 160..165
};

unsigned CodeOf(char c) { return static_cast<unsigned char>(c); }
char CharOf(unsigned code) { return static_cast<char>(static_cast<unsigned char>(code)); }

// Written once at start-up, read by every UpperChar afterwards.
CaseMapRoutine caseMap = &BuiltInUpperCase;

}  // namespace

// The built-in table is the one the DOS layer upper-cases file names with,
// so that names and options always fold alike.
char BuiltInUpperCase(char c) { return DosCountryUpperCase(c); }

char UpperChar(char c) {
  const unsigned code = CodeOf(c);
  if (code >= 'a' && code <= 'z') return CharOf(code - 32);
  if (code < 128) return c;
  return caseMap(c);
}

Str255 UpperText(Str255 text) {
  for (std::size_t i = 0; i < text.Size(); ++i) text[i] = UpperChar(text[i]);
  return text;
}

char LowerChar(char c) {
  const unsigned code = CodeOf(c);
  if (code < 'A' || code > kTableLast) return c;
  if (code <= 'Z') return CharOf(code + 32);
  if (code < kTableFirst) return c;
  return CharOf(kLowerTable[code - kTableFirst]);
}

Str255 LowerText(Str255 text) {
  for (std::size_t i = 0; i < text.Size(); ++i) text[i] = LowerChar(text[i]);
  return text;
}

Str255 PadWith(Str255 text, char fill, std::uint8_t width) {
  if (text.Size() >= width) return text;
  Str255 result;
  MoveBytes(text.chars.data(), result.chars.data(), text.length);
  for (std::size_t i = text.Size(); i < width; ++i) result.chars[i] = fill;
  result.length = width;
  return result;
}

Str255 PadBlanks(Str255 text, std::uint8_t width) { return PadWith(text, ' ', width); }

Str255 TrimText(Str255 text) {
  std::size_t end = text.Size();
  while (end > 0 && CodeOf(text[end - 1]) <= 32) --end;
  std::size_t lead = 0;
  while (lead < end && CodeOf(text[lead]) <= 32) ++lead;
  return Str255(text.View().substr(lead, end - lead));
}

void SelectCaseMap() {
  UseBuiltInCaseMap();
  // The DOS layer offers the country's case map for code page 437, the one
  // its file system folds names with.
  InstallCaseMap(&DosCountryUpperCase);
}

void UseBuiltInCaseMap() { caseMap = &BuiltInUpperCase; }

void InstallCaseMap(CaseMapRoutine routine) { caseMap = routine != nullptr ? routine : &BuiltInUpperCase; }

CaseMapRoutine CurrentCaseMap() { return caseMap; }

void MoveBytes(const void* source, void* destination, std::uint16_t count) {
  const auto* from = static_cast<const unsigned char*>(source);
  auto* to = static_cast<unsigned char*>(destination);
  if (count == 0) return;
  if (std::greater<const unsigned char*>()(to, from)) {
    for (std::size_t i = count; i > 0; --i) to[i - 1] = from[i - 1];
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

}  // namespace dwv
