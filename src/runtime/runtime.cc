#include "runtime/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc/display.h"
#include "server/command_server.h"
#include "dos/dos_comspec.h"
#include "dos/dos_file.h"
#include "codepage/host_codepage.h"
#include "dos/interrupts.h"
#include "handles/unique_fd.h"
#include "runlog/run_log.h"
#include "runtime/text_stream.h"

extern "C" char __executable_start;  // the linker's start of the loaded executable

namespace dwv {

namespace {

constexpr std::size_t kMaxExitSteps = 16;
ExitStep gExitSteps[kMaxExitSteps];
std::size_t gExitStepCount = 0;
Ending gEnding = Ending::kRunning;
std::uint16_t gErrorCode = 0;
int gArgc = 0;
char** gArgv = nullptr;

void OnCtrlC() {
  gEnding = Ending::kBreak;
  Halt(255);
}

ReportLineShow gReportScreen = nullptr;

// DOS's direct console output: handle 1, so a redirection catches it; when
// handle 1 is the terminal, the handle's write puts it on the screen. False
// when not all of it could be written.
bool DirectConsoleOutput(std::string_view text) {
  std::uint32_t written = 0;
  return DosWrite(kStdOutHandle, text.data(), static_cast<std::uint32_t>(text.size()), written) == 0 &&
         written == text.size();
}

// The run-time error report on standard output; where that cannot take it,
// on the screen and in the run log, which are then the only places left
// that the sysop reads.
void ReportRunTimeError(std::uint16_t errorCode, std::uint32_t errorOffset) {
  const Str255 line = RunTimeErrorText(errorCode, errorOffset);
  if (DirectConsoleOutput((line + "\r\n").View())) return;
  if (gReportScreen != nullptr) gReportScreen(line.View());
  RunLogAppend(std::string(line.View()) + "\n");
}

[[noreturn]] void Terminate(int exitCode, std::uint16_t errorCode, std::uint32_t errorOffset) {
  // Steps may end the run themselves; each runs at most once.
  while (gExitStepCount > 0) {
    const ExitStep step = gExitSteps[--gExitStepCount];
    step();
  }
  StreamClose(StdInput());
  StreamClose(StdOutput());
  // The command server ends with the run and is reaped, so the processor
  // time of the commands it ran counts for the program.
  EndCommandServer();
  // The process ends by _exit below, so a held signal is never delivered.
  HoldEndingSignals();
  RestoreVectorSet();
  if (gEnding == Ending::kRunTimeError) ReportRunTimeError(errorCode, errorOffset);
  DisplayFinish();
  ::_exit(exitCode);
}

// A standard handle the program was started without is opened on the null
// device, so no file opened later takes its number (the terminal or a
// description file must never become "standard output").
void EnsureStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    UniqueFd opened(::open("/dev/null", O_RDWR));
    if (opened.Get() == fd) {
      opened.Release();  // it took the missing number itself, and stays
    } else if (opened) {
      ::dup2(opened.Get(), fd);
    }
  }
}

}  // namespace

void RuntimeStart(int argc, char** argv) {
  EnsureStandardHandles();
  DosSupplyComspec();
  gArgc = argc;
  gArgv = argv;
  gEnding = Ending::kRunning;
  gExitStepCount = 0;
  RecordVectorSet();
  SetCtrlCHandler(OnCtrlC);
  // A crash, SIGQUIT or Ctrl-Z must not leave the user's terminal without
  // echo or without a cursor.
  SetFatalSignalHook(DisplayGiveTerminalBack);
  SetSuspendHooks(DisplayGiveTerminalBack, DisplayTakeTerminalAgain);
  OpenStandardStreams();
}

void AddExitStep(ExitStep step) {
  if (gExitStepCount < kMaxExitSteps) gExitSteps[gExitStepCount++] = step;
}

Ending CurrentEnding() { return gEnding; }

std::uint16_t RunTimeErrorCode() { return gEnding == Ending::kRunTimeError ? gErrorCode : 0; }

void Halt(int exitCode) {
  if (gEnding == Ending::kRunning) gEnding = Ending::kOrderly;
  Terminate(exitCode, 0, 0);
}

void RunTimeError(std::uint16_t code, const void* place) {
  const auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
  const auto at = reinterpret_cast<std::uintptr_t>(place);
  const auto offset = static_cast<std::uint32_t>(at >= base ? at - base : at);
  gEnding = Ending::kRunTimeError;
  gErrorCode = code;
  Terminate(code, code, offset);
}

__attribute__((noinline)) void CheckIo(std::uint16_t code) {
  if (code != 0) RunTimeError(code, __builtin_return_address(0));
}

void SetReportScreen(ReportLineShow show) { gReportScreen = show; }

Str255 RunTimeErrorText(std::uint16_t code, std::uint32_t offset) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.", static_cast<unsigned>(code % 1000),
                static_cast<unsigned>(offset >> 16), static_cast<unsigned>(offset & 0xFFFFu));
  return Str255(text);
}

int ParamCount() { return gArgc > 0 ? gArgc - 1 : 0; }

Str255 ParamStr(int index) {
  if (index < 0 || index >= gArgc || gArgv == nullptr || gArgv[index] == nullptr) return {};
  // Converted as a whole, then cut: the first 255 CP437 characters.
  return Str255(HostToCp437(gArgv[index]));
}

}  // namespace dwv
