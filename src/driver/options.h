#pragma once
// The option parser (/d, /f, /i, /c, /?) and the help screen.

namespace dwv {

// Fills the run settings from the command line; returns only when every
// parameter was accepted, otherwise ends the run through the help screen.
void ParseOptions();
// Writes the help text and ends the run with exit code 0.
[[noreturn]] void ShowHelpAndExit();

}  // namespace dwv
