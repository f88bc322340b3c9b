#include "archive/extraction_command.h"

#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_path.h"
#include "console/console_services.h"
#include "runlog/run_log.h"
#include "dos/dos_path.h"
#include "formats/self_extractor.h"
#include "exec/file_exists.h"
#include "exec/command_ahead.h"
#include "exec/run_in_window.h"
#include "text/string_helpers.h"

namespace dwv {

namespace {

// The command window: rows 4 to 15 of the screen.
constexpr std::uint8_t kWindowLeft = 1;
constexpr std::uint8_t kWindowTop = 4;
constexpr std::uint8_t kWindowRight = 80;
constexpr std::uint8_t kWindowBottom = 15;

// The archive types by extension and the archiver command for each: the
// six of the DOS days, then the types uploads come in today. dwvcmd runs
// these lines; a test holds each to the built-in's own forms.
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

const char* PrefixOf(std::string_view extension) {
  for (const Extractor& e : kExtractors) {
    if (extension == e.extension) return e.prefix;
  }
  return nullptr;
}

// A self-extracting program is read by the archiver of the archive inside
// it, as the DOS archivers read their own self-extractors.
const char* SelfExtractorPrefix(SelfExtractorKind kind) {
  switch (kind) {
    case SelfExtractorKind::kZip: return PrefixOf("ZIP");
    case SelfExtractorKind::kArj: return PrefixOf("ARJ");
    case SelfExtractorKind::kLzh: return PrefixOf("LZH");
    case SelfExtractorKind::kNone: break;
  }
  return nullptr;
}

// The command line, and for a program (.EXE) what its content showed.
Str255 BuildCommandLine(Str255 archivePath, bool& program, SelfExtractorKind& kind) {
  const ShortString<79> path = UpperText(ShortString<79>(archivePath));
  const Str255 extension = PathExtension(path);
  const char* prefix = PrefixOf(extension.View());
  program = extension.View() == "EXE";
  kind = SelfExtractorKind::kNone;
  if (prefix == nullptr && !program) return {};
  if (HasQuote(path)) return {};
  const Str255 named = IsRelativePath(path) ? "..\\" + path : Str255(path);
  if (program) {
    // Decided by the bytes alone: a plain program starts no command.
    std::string host;
    kind = DosResolvePath(named.View(), host) == 0 ? SelfExtractorKindOfPath(host) : SelfExtractorKind::kNone;
    prefix = SelfExtractorPrefix(kind);
    if (prefix == nullptr) return {};
  }
  return ShortString<128>(prefix + CommandWord(named) + " FILE_ID.DIZ DESC.SDI");
}

}  // namespace

std::vector<std::string> ExtractionExtensions() {
  std::vector<std::string> extensions;
  for (const Extractor& e : kExtractors) extensions.emplace_back(e.extension);
  return extensions;
}

Str255 ExtractionCommandLine(Str255 archivePath) {
  bool program = false;
  SelfExtractorKind kind = SelfExtractorKind::kNone;
  return BuildCommandLine(archivePath, program, kind);
}

std::unique_ptr<CommandAhead> StartExtractionAhead(Str255 archivePath, int slot) {
  const Str255 command = ExtractionCommandLine(archivePath);
  if (command.Empty()) return nullptr;
  return StartCommandAhead(command, true, -1, kWindowRight - kWindowLeft + 1, kWindowBottom - kWindowTop + 1, slot);
}

bool ExtractDescriptions(Str255 archivePath, std::unique_ptr<CommandAhead> ahead) {
  bool program = false;
  SelfExtractorKind kind = SelfExtractorKind::kNone;
  const Str255 command = BuildCommandLine(archivePath, program, kind);
  if (program) {
    const std::string found = kind == SelfExtractorKind::kNone
                                  ? std::string("program, no archive inside; ")
                                  : std::string("self-extracting ") + SelfExtractorKindName(kind) + "; ";
    RunLogAppend(found);
  }
  if (command.Empty()) {
    EndCommandAhead(std::move(ahead));
    return false;
  }
  const std::uint8_t column = CursorColumn();
  const std::uint8_t row = CursorRow();
  // The built-in's words are the ones the run log takes from the command.
  RunLogCommandSpeaker(command.View().substr(0, command.View().find(' ')));
  const std::int16_t result = RunAheadInWindow(std::move(ahead), command, true, kWindowLeft, kWindowTop,
                                               kWindowRight, kWindowBottom, 0x07);
  MoveCursor(column, row);
  if (result != 0) return false;
  return FileExists("file_id.diz") || FileExists("desc.sdi");
}

}  // namespace dwv
