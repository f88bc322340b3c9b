/*
 * Builds the log lines for files the search passed over. LogUnlistedFiles walks the skipped
 * entries, and UnlistedFileLine joins the escaped host name with the text for its reason. The
 * lines are UTF-8, so a DOS name used in a reason is converted from CP437 first.
 */
#include "driver/unlisted_files.h"

#include <cstdio>

#include "codepage/host_codepage.h"
#include "runlog/run_log.h"

namespace dwv {

namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
  // Backslash, x, two hex digits and the closing zero fill the five bytes: 0x0A gives \x0A.
  char code[5];
  std::snprintf(code, sizeof code, "\\x%02X", byte);
  out += code;
}

std::string Reason(const DosSkippedFile& file) {
  switch (file.reason) {
    case DosSkipReason::kNotShortName: return "not a DOS 8.3 name";
    case DosSkipReason::kOutsideCp437: return "a character outside CP437";
    case DosSkipReason::kTwin: return "a DOS-name twin of " + Cp437ToUtf8(file.dosName);
    case DosSkipReason::kDanglingLink: return "a dangling link";
    case DosSkipReason::kUnreadable: return "unreadable";
    case DosSkipReason::kNotRegular: return "not a regular file";
  }
  return "unknown";
}

}  // namespace

std::string HostNameForLog(std::string_view hostName) {
  std::string out;
  out.reserve(hostName.size());
  for (std::size_t at = 0; at < hostName.size();) {
    char32_t character = 0;
    const std::size_t length = DecodeUtf8At(hostName, at, character);
    // The backslash counts as a control so that an escape in the log can't be mistaken for
    // characters of the name itself; it comes out as \x5C.
    const bool control = character < 0x20 || (character >= 0x7F && character < 0xA0) || character == '\\';
    if (length == 0 || control) {
      // A byte of no character, or every byte of a control character.
      const std::size_t bytes = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < bytes; ++i) AppendEscaped(out, static_cast<unsigned char>(hostName[at + i]));
      at += bytes;
      continue;
    }
    out.append(hostName.substr(at, length));
    at += length;
  }
  return out;
}

std::string UnlistedFileLine(const DosSkippedFile& file) {
  return "Not listed: " + HostNameForLog(file.hostName) + " (" + Reason(file) + ")";
}

std::size_t LogUnlistedFiles(const DosSearch& search) {
  HostNameBuffer buffer;
  for (std::size_t i = 0; i < search.skipped.size(); ++i) {
    RunLogAppendHost(UnlistedFileLine(DosSkippedAt(search, i, buffer)) + "\n");
  }
  return search.skipped.size();
}

}  // namespace dwv
