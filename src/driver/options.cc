#include "driver/options.h"

#include "driver/program_start.h"
#include "shared/run_settings.h"
#include "driver/std_output.h"
#include "exec/file_exists.h"
#include "runlog/run_log.h"
#include "runtime/runtime.h"
#include "text/string_helpers.h"

namespace dwv {

namespace {

constexpr const char* kHelpLines[] = {
    "DIRWEAVE is a sysop utility for PCBoard(tm)",
    "and should be executed with the following syntax:",
    "",
    "     DIRWEAVE [options]",
    "",
    "where options (preceded by '/' or '-') can be:",
    "",
    "     /d<path>          DOS directory where files reside.",
    "     /f<name>          PCBoard directory file to create.",
    "     /i                Ignore description files in compressed files.",
    "     /c[<name>|NONE]   Insert/Delete a comment for ARJ/ZIP compressed files.",
    "",
    "     /?             This help screen.",
    "",
};

// The option's value: everything from its third character on.
Str255 OptionValue(const Str255& parameter) {
  // "/dC:\FILES" gives "C:\FILES" and a bare "/d" gives an empty value. The size test keeps the
  // start within the text, since substr throws when it lies past the end.
  return Str255(parameter.View().substr(parameter.Size() >= 2 ? 2 : parameter.Size()));
}

// The parameter and the message are written one after the other: joined
// into one text they would lose the message to the 255-character limit.
[[noreturn]] void RejectParameter(const Str255& parameter) {
  WriteOut(parameter);
  WriteOutLine(" is an invalid option.");
  WriteOutLine("");
  ShowHelpAndExit();
}

// A path holds at most 79 characters; the folder to list also leaves room
// for the "*.*" of its search.
constexpr std::size_t kMaxPath = 79;
constexpr std::size_t kMaxListedFolder = kMaxPath - 3;

// A path that DOS cannot hold would be cut and name another folder or file:
// the run says so, on the screen and in the run log, and ends before it
// lists anything.
[[noreturn]] void RejectLongPath(char letter, const Str255& value, std::size_t length, std::size_t limit,
                                 const char* counted) {
  const std::string lines[] = {
      std::string("The /") + letter + " path is too long for DOS: " + std::to_string(length) + " characters" +
          counted + ", at most " + std::to_string(limit) + ".",
      std::string(value.View()),
      std::string("Reach its folder by a drive letter: DWV_DRIVE_X=<host folder> and /") + letter + "X:\\<rest>.",
  };
  for (const std::string& line : lines) {
    WriteOutLine(line);
    RunLogAppend(line + "\n");
  }
  EndRun();
}

}  // namespace

void ShowHelpAndExit() {
  for (const char* line : kHelpLines) WriteOutLine(line);
  EndRun();
}

void ParseOptions() {
  if (ParamCount() < 2) ShowHelpAndExit();
  RunSettings& settings = Settings();
  for (int i = 1; i <= ParamCount(); ++i) {
    const Str255 parameter = ParamStr(i);
    if (parameter.Size() < 2 || (parameter[0] != '/' && parameter[0] != '-')) RejectParameter(parameter);
    switch (UpperChar(parameter[1])) {
      case 'D': {
        const Str255 value = OptionValue(parameter);
        Str255 folder = UpperText(value);
        if (folder.Empty() || folder[folder.Size() - 1] != '\\') folder = folder + "\\";
        if (folder.Size() > kMaxListedFolder)
          RejectLongPath('d', value, folder.Size(), kMaxListedFolder, " with its closing \\");
        settings.dirPath = folder;
        break;
      }
      case 'F': {
        const Str255 value = OptionValue(parameter);
        if (value.Size() > kMaxPath) RejectLongPath('f', value, value.Size(), kMaxPath, "");
        settings.listFile = UpperText(value);
        break;
      }
      case 'I':
        settings.ignoreDescriptions = true;
        break;
      case 'C':
        if (OptionValue(parameter).Size() > kMaxPath)
          RejectLongPath('c', OptionValue(parameter), OptionValue(parameter).Size(), kMaxPath, "");
        settings.commentFile = UpperText(OptionValue(parameter));
        if (settings.commentFile == std::string_view("NONE")) {
          settings.deleteComment = true;
          settings.commentFile = "";
        } else if (FileExists(settings.commentFile)) {
          settings.insertComment = true;
        } else {
          settings.commentFile = "";
        }
        break;
      case '?':
        ShowHelpAndExit();
      default:
        RejectParameter(parameter);
    }
  }
}

}  // namespace dwv
