#include "archive/extraction_command.h"

#include "archive/archive_path.h"
#include "console/console_services.h"
#include "exec/file_exists.h"
#include "exec/run_in_window.h"
#include "text/string_helpers.h"

namespace dwv {

namespace {

// The archive types by extension and the archiver command for each: the
// six of the DOS days, then the types uploads come in today.
struct Extractor {
  const char* extension;
  const char* prefix;
};

constexpr Extractor kExtractors[] = {
    {"ARC", "pkunpak -r "},
    {"ARJ", "arj e -y "},
    {"LZH", "lha e /m1 /c0 /n2 /s0 "},
    {"PAK", "pak e /WA "},
    {"ZIP", "pkunzip -o "},
    {"ZOO", "zoo xSO "},
    {"7Z", "7z e -y "},
    {"RAR", "unrar e -o+ "},
    {"TGZ", "tar -xzf "},
    {"TAR", "tar -xf "},
};

}  // namespace

Str255 ExtractionCommandLine(Str255 archivePath) {
  const ShortString<79> path = UpperText(ShortString<79>(archivePath));
  const Str255 extension = PathExtension(path);
  for (const Extractor& e : kExtractors) {
    if (extension.View() != e.extension) continue;
    if (HasQuote(path)) return {};
    const Str255 named = IsRelativePath(path) ? "..\\" + path : Str255(path);
    return ShortString<128>(e.prefix + CommandWord(named) + " FILE_ID.DIZ DESC.SDI");
  }
  return {};
}

bool ExtractDescriptions(Str255 archivePath) {
  const Str255 command = ExtractionCommandLine(archivePath);
  if (command.Empty()) return false;
  const std::uint8_t column = CursorColumn();
  const std::uint8_t row = CursorRow();
  const std::int16_t result = RunInWindow(command, true, 1, 4, 80, 15, 0x07);
  MoveCursor(column, row);
  if (result != 0) return false;
  return FileExists("file_id.diz") || FileExists("desc.sdi");
}

}  // namespace dwv
