#include "dos/host_name.h"

#include <cstddef>
#include <cstdint>

#include "dos/country_case.h"
#include "codepage/host_codepage.h"

namespace dwv {

std::string_view WithoutEmptyExtension(std::string_view name) {
  // A dot byte is never part of a longer UTF-8 character, so the rule is
  // the same for the host bytes and the CP437 name.
  if (name.size() >= 2 && name.find('.') == name.size() - 1) name.remove_suffix(1);
  return name;
}

bool DosNameOfHost(std::string_view hostName, std::string& dosName) {
  return HostToCp437(WithoutEmptyExtension(hostName), dosName);
}

bool DosNameFoldsTo(std::string_view hostName, std::string_view folded) {
  hostName = WithoutEmptyExtension(hostName);
  folded = WithoutEmptyExtension(folded);
  // A name that is not UTF-8 is its own DOS name, byte for byte.
  const auto rawFolds = [&] {
    if (hostName.size() != folded.size()) return false;
    for (std::size_t i = 0; i < hostName.size(); ++i) {
      if (DosUpperChar(hostName[i]) != folded[i]) return false;
    }
    return !IsValidUtf8(hostName);
  };
  std::size_t next = 0;
  for (std::size_t at = 0; at < hostName.size();) {
    char32_t character = 0;
    const std::size_t length = DecodeUtf8At(hostName, at, character);
    if (length == 0) return rawFolds();
    std::uint8_t code = 0;
    if (!UnicodeToCp437(character, code) || next >= folded.size() ||
        DosUpperChar(static_cast<char>(code)) != folded[next]) {
      // This counts only for a name that is UTF-8 to its end; any other
      // is its own DOS name.
      return IsValidUtf8(hostName.substr(at)) ? false : rawFolds();
    }
    ++next;
    at += length;
  }
  return next == folded.size();
}

namespace {

// Whether `host` is the UTF-8 spelling of every CP437 code of `dos`
// (host == Cp437ToUtf8(dos)), compared in place.
bool SpellsInUtf8(std::string_view dos, std::string_view host) {
  std::size_t at = 0;
  for (char c : dos) {
    const char32_t u = Cp437ToUnicode(static_cast<std::uint8_t>(c));
    char bytes[4];
    const std::size_t length = EncodeUtf8(u, bytes);
    if (host.size() - at < length || host.compare(at, length, bytes, length) != 0) return false;
    at += length;
  }
  return at == host.size();
}

}  // namespace

int SpellingRank(std::string_view wanted, std::string_view hostName) {
  if (SpellsInUtf8(wanted, hostName)) return 0;
  if (hostName == wanted && !IsValidUtf8(wanted)) return 1;
  return 2;
}

}  // namespace dwv
