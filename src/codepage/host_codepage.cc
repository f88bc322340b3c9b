#include "codepage/host_codepage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace dwv {

namespace {

// The Unicode characters of codes 128-255, 16 codes a line.
constexpr std::array<char32_t, 128> kUpperHalf = {
    // 0x80: accented letters and currency signs
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0: shades, box drawing and blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: Greek letters and mathematical signs; 0xFF is the no-break space
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Reverse {
  char32_t character;
  std::uint8_t code;
};

// The upper half sorted by character, for the way in.
const std::array<Reverse, 128>& ReverseTable() {
  static const std::array<Reverse, 128> table = [] {
    std::array<Reverse, 128> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = {kUpperHalf[i], static_cast<std::uint8_t>(128 + i)};
    std::sort(t.begin(), t.end(), [](const Reverse& a, const Reverse& b) { return a.character < b.character; });
    return t;
  }();
  return table;
}

}  // namespace

std::size_t DecodeUtf8At(std::string_view text, std::size_t at, char32_t& character) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    character = lead;
    return 1;
  }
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
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  character = value;
  return length;
}

std::size_t EncodeUtf8(char32_t c, char (&bytes)[4]) {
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
    if (!UnicodeToCp437(c, code)) foreign = true;
    at += length;
  }
  return foreign;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) { return code < 128 ? code : kUpperHalf[code - 128u]; }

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
