/*
 * Turns the command line into the shared run settings that the listing later reads. ParseOptions
 * walks the parameters in order, so a later /d or /f replaces an earlier one. A parameter it
 * cannot accept goes through RejectParameter to the help screen, which ends the run, so no listing
 * starts from a partly parsed command line.
 */
#include "driver/options.h"

#include "driver/program_start.h"
#include "shared/run_settings.h"
#include "driver/std_output.h"
#include "exec/file_exists.h"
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

}  // namespace

void ShowHelpAndExit() {
  for (const char* line : kHelpLines) WriteOutLine(line);
  EndRun();
}

void ParseOptions() {
  // Fewer than two parameters lead to the help screen, even when the single one is a valid option.
  if (ParamCount() < 2) ShowHelpAndExit();
  RunSettings& settings = Settings();
  for (int i = 1; i <= ParamCount(); ++i) {
    const Str255 parameter = ParamStr(i);
    // The length is tested first, so that reading the option letter at index 1 below stays inside
    // the parameter.
    if (parameter.Size() < 2 || (parameter[0] != '/' && parameter[0] != '-')) RejectParameter(parameter);
    switch (UpperChar(parameter[1])) {
      case 'D':
        settings.dirPath = UpperText(OptionValue(parameter));
        // The path must end in a backslash because file names and "*.*" are appended to it
        // directly: "/dc:\files" becomes "C:\FILES\", and an empty value becomes "\".
        if (settings.dirPath.Empty() || settings.dirPath[settings.dirPath.Size() - 1] != '\\')
          settings.dirPath = settings.dirPath + "\\";
        break;
      case 'F':
        settings.listFile = UpperText(OptionValue(parameter));
        break;
      case 'I':
        settings.ignoreDescriptions = true;
        break;
      case 'C':
        settings.commentFile = UpperText(OptionValue(parameter));
        if (settings.commentFile == std::string_view("NONE")) {
          settings.deleteComment = true;
          settings.commentFile = "";
        } else if (FileExists(settings.commentFile)) {
          settings.insertComment = true;
        } else {
          // A missing file or an empty value is no error: the name is cleared, neither comment
          // flag is set and parsing goes on.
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
