#include "archive/comment_command.h"

#include "archive/archive_path.h"
#include "console/console_services.h"
#include "shared/run_settings.h"
#include "exec/run_in_window.h"
#include "runlog/run_log.h"
#include "text/string_helpers.h"

namespace dwv {

namespace {

// The cut to 79 characters comes before trimming, so blanks beyond that point cannot push out part
// of the name.
ShortString<79> Prepared(Str255 text) { return TrimText(UpperText(ShortString<79>(text))); }

}  // namespace

Str255 CommentCommandLine(Str255 archivePath, Str255 commentFile, bool insertComment, bool deleteComment) {
  const ShortString<79> path = Prepared(archivePath);
  const ShortString<79> file = Prepared(commentFile);
  const Str255 extension = PathExtension(path);
  const bool arj = extension.View() == "ARJ";
  const bool zip = extension.View() == "ZIP";
  if (!arj && !zip) return {};
  // CommandWord adds quotes without escaping, so a quote inside a name would end the word early.
  if (HasQuote(path) || HasQuote(file)) return {};
  std::string line;
  // Inserting wins when both flags are set.
  if (insertComment) {
    // Without a comment file arj would ask for the comment at the keyboard.
    if (file.Empty()) return {};
    line = arj ? "arj f -z" + CommandWord(file).Str() + " " + CommandWord(path).Str()
               : "pkzip -z " + CommandWord(path).Str() + "<" + CommandWord(file).Str();
  } else if (deleteComment) {
    line = arj ? "arj f -zNUL " + CommandWord(path).Str() : "pkzip -z " + CommandWord(path).Str() + "<NUL";
  } else {
    return {};
  }
  // Measured on the uncut std::string: two unquoted 79-character names for arj give 8 + 79 + 1 +
  // 79 = 167, which is refused.
  if (line.size() > 128) return {};
  return Str255(line);
}

void ApplyComment(Str255 archivePath, Str255 commentFile) {
  const RunSettings& settings = Settings();
  // Without a comment option no command line is built at all.
  if (!settings.insertComment && !settings.deleteComment) return;
  const Str255 command =
      CommentCommandLine(archivePath, commentFile, settings.insertComment, settings.deleteComment);
  if (command.Empty()) return;
  const std::uint8_t column = CursorColumn();
  const std::uint8_t row = CursorRow();
  // The built-in's words are the ones the run log takes from the command.
  RunLogCommandSpeaker(command.View().substr(0, command.View().find(' ')));
  RunInWindow(command, true, 1, 4, 80, 15, 0x07);
  MoveCursor(column, row);
}

}  // namespace dwv
