/*
 * Converts text between UTF-8 and CP437 by way of Unicode characters. DecodeUtf8At reads one
 * character and underlies the validity check, the search for foreign characters and the way in, so
 * they agree on what is well-formed. The way in finds upper-half characters by binary search in a
 * sorted reverse of kCp437UpperHalf; the way out indexes that table directly. Cp437ToHost first
 * looks for text that the way in would have left unconverted, and otherwise hands over to
 * Cp437ToUtf8.
 */
#include "codepage/host_codepage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "codepage/cp437_upper_half.h"

namespace dwv {

namespace {

struct Reverse {
  char32_t character;
  std::uint8_t code;
};

// The upper half sorted by character, for the way in.
const std::array<Reverse, 128>& ReverseTable() {
  // Built once, on the first call; the binary search in UnicodeToCp437 depends on the order by
  // character.
  static const std::array<Reverse, 128> table = [] {
    std::array<Reverse, 128> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = {kCp437UpperHalf[i], static_cast<std::uint8_t>(128 + i)};
    std::sort(t.begin(), t.end(), [](const Reverse& a, const Reverse& b) { return a.character < b.character; });
    return t;
  }();
  return table;
}

}  // namespace

// `at` must be below text.size(), as the lead byte is read unchecked. `character` is set only on
// success. C3 89 gives 3, then (3 << 6) | 9 = 0xC9, with length 2.
std::size_t DecodeUtf8At(std::string_view text, std::size_t at, char32_t& character) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    character = lead;
    return 1;
  }
  // C0 and C1 could only begin overlong forms, and F5 upwards only values past U+10FFFF, so they
  // end in the 0 below together with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  // Indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  character = value;
  return length;
}

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(c, bytes));
}

// Valid UTF-8 that holds a character CP437 lacks.
bool HoldsForeignCharacter(std::string_view text) {
  bool foreign = false;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8At(text, at, c);
    if (length == 0) return false;
    std::uint8_t code = 0;
    // No early return here: a malformed byte further on makes the whole text not UTF-8, and the
    // answer false.
    if (!UnicodeToCp437(c, code)) foreign = true;
    at += length;
  }
  return foreign;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) { return code < 128 ? code : kCp437UpperHalf[code - 128u]; }

bool UnicodeToCp437(char32_t character, std::uint8_t& code) {
  if (character < 128) {
    code = static_cast<std::uint8_t>(character);
    return true;
  }
  const auto& table = ReverseTable();
  const auto it = std::lower_bound(table.begin(), table.end(), character,
                                   [](const Reverse& entry, char32_t c) { return entry.character < c; });
  if (it == table.end() || it->character != character) return false;
  code = it->code;
  return true;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8At(text, at, c);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool HostToCp437(std::string_view host, std::string& out) {
  if (!IsValidUtf8(host)) {
    out.assign(host);
    return true;
  }
  std::string converted;
  converted.reserve(host.size());
  for (std::size_t at = 0; at < host.size();) {
    char32_t c = 0;
    at += DecodeUtf8At(host, at, c);
    std::uint8_t code = 0;
    if (!UnicodeToCp437(c, code)) {
      out.assign(host);
      return false;
    }
    converted.push_back(static_cast<char>(code));
  }
  out = std::move(converted);
  return true;
}

std::string HostToCp437(std::string_view host) {
  std::string out;
  HostToCp437(host, out);
  return out;
}

std::string Cp437ToUtf8(std::string_view dos) {
  std::string out;
  out.reserve(dos.size() * 3);
  for (char c : dos) AppendUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

std::string Cp437ToHost(std::string_view dos) {
  if (HoldsForeignCharacter(dos)) return std::string(dos);
  return Cp437ToUtf8(dos);
}

}  // namespace dwv
