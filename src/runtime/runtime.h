#pragma once
// The program's runtime: start-up, the termination chain, exit codes and the
// run-time error report. Every ending runs the registered exit steps (the
// newest first), closes the standard streams, puts the recorded vector set
// back, writes the run-time error report when there is one, hands the
// terminal back and ends the process with the exit code.

#include <cstdint>
#include <string_view>

#include "runtime/short_string.h"

namespace dwv {

using ExitStep = void (*)();

enum class Ending : std::uint8_t { kRunning, kOrderly, kBreak, kRunTimeError };

// Records the vector set, installs the runtime's Ctrl-C handler (exit code
// 255), opens the standard streams and keeps the command line.
void RuntimeStart(int argc, char** argv);

void AddExitStep(ExitStep step);
Ending CurrentEnding();
// The error number of a run that ends by a run-time error, else 0.
std::uint16_t RunTimeErrorCode();

// Ends the run with `exitCode` through the termination chain.
[[noreturn]] void Halt(int exitCode);
// Ends the run with run-time error `code` at `place`, an address inside the
// executable.
[[noreturn]] void RunTimeError(std::uint16_t code, const void* place);
// The checked file operation: a non-zero result of an operation whose
// failure the program does not handle ends the run with that error number,
// reported at the caller's place.
void CheckIo(std::uint16_t code);

// The report line, without its CR LF, for an error number and an offset
// inside the executable.
Str255 RunTimeErrorText(std::uint16_t code, std::uint32_t offset);

// The report goes to standard output. When standard output cannot take it
// (a pipe whose reader has gone, a full disk: often the very failure being
// reported), it goes to the screen through `show` and to the run log
// instead, so the sysop still reads why the run ended. The console installs
// a `show` that writes the line in the current window.
using ReportLineShow = void (*)(std::string_view line);
void SetReportScreen(ReportLineShow show);

// Command-line parameters; parameter 0 is the program. A parameter is
// delivered in CP437 (host_codepage.h), at most its first 255 characters.
int ParamCount();
Str255 ParamStr(int index);

}  // namespace dwv
