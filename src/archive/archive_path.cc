/*
 * Examines and quotes archive paths purely as text, without touching the disk; backslash and slash
 * both count as separators.
 */
#include "archive/archive_path.h"

namespace dwv {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

Str255 PathExtension(Str255 path) {
  const std::string_view text = path.View();
  // Scanning from the end makes the last dot win: "A.TAR.GZ" gives "GZ", while "V1.0\README" stops
  // at the backslash and gives nothing.
  for (std::size_t i = text.size(); i > 0; --i) {
    const char c = text[i - 1];
    if (c == '.') return Str255(text.substr(i));
    if (IsSeparator(c) || c == ':') break;
  }
  return {};
}

bool IsRelativePath(Str255 path) {
  const std::string_view text = path.View();
  if (text.size() >= 2 && text[1] == ':') return false;
  return text.empty() || !IsSeparator(text[0]);
}

Str255 CommandWord(Str255 path) {
  const std::string_view text = path.View();
  if (text.find_first_of(" <>") == std::string_view::npos) return path;
  return "\"" + path + "\"";
}

bool HasQuote(Str255 text) { return text.View().find('"') != std::string_view::npos; }

}  // namespace dwv
