#include "exec/command_ahead.h"

#include "dos/dos_error.h"
#include "dos/dos_exec.h"
#include "dos/environment.h"
#include "dos/interrupts.h"
#include "exec/run_command.h"
#include "exec/run_in_window.h"
#include "server/command_processor.h"

namespace dwv {

namespace {

// The turn's load: the command that ran ahead when it is the one the turn
// would load (it was started from the folder the turn loads from, so the
// same program names the same file), otherwise load and execute as usual.
// A command that has ended already only has its output and words handed
// on: that needs no vector exchange, which the turn otherwise makes here.
std::uint16_t AdoptOrLoad(void* context, std::string_view program, std::string_view tail) {
  auto* ahead = static_cast<CommandAhead*>(context);
  const bool same = ahead->program.View() == program && ahead->tail == tail && DosKeptStarted(ahead->kept);
  if (same && DosKeptEnded(ahead->kept)) return DosFinishKept(ahead->kept);
  if (!same) DosEndKept(ahead->kept);
  ExchangeVectorSet();
  const std::uint16_t result = same ? DosFinishKept(ahead->kept) : DosLoadAndExecute(program, tail);
  ExchangeVectorSet();
  return result;
}

}  // namespace

int CommandJobs() {
  static const int jobs = [] {
    const long long processors = ProcessorsToUse();
    const long long wanted = WholeNumberSetting("DWV_JOBS", processors, 1, kMostCommandJobs);
    const long long allowed = wanted < processors ? wanted : processors;
    return static_cast<int>(allowed < kMostCommandJobs ? allowed : kMostCommandJobs);
  }();
  return jobs;
}

std::unique_ptr<CommandAhead> StartCommandAhead(Str255 command, bool useInterpreter, int folder,
                                                std::uint8_t columns, std::uint8_t rows, int slot) {
  auto ahead = std::make_unique<CommandAhead>();
  CommandProgram(command, useInterpreter, ahead->program, ahead->tail);
  if (DosStartKept(ahead->program.View(), ahead->tail, folder, DosConsoleSize{columns, rows}, slot, ahead->kept) !=
      kDosOk)
    return nullptr;
  return ahead;
}

std::int16_t RunAheadInWindow(std::unique_ptr<CommandAhead> ahead, Str255 command, bool useInterpreter,
                              std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                              std::uint8_t attribute) {
  if (!ahead) return RunInWindow(command, useInterpreter, x1, y1, x2, y2, attribute);
  const std::int16_t result =
      RunInWindowWith(command, useInterpreter, x1, y1, x2, y2, attribute, CommandExecutor{AdoptOrLoad, ahead.get(), false});
  // A turn that never came to loading (a bad window, no memory) ends it.
  DosEndKept(ahead->kept);
  return result;
}

void EndCommandAhead(std::unique_ptr<CommandAhead> ahead) {
  if (ahead) DosEndKept(ahead->kept);
}

void ServeCommandsAhead() { DosServeKept(); }

}  // namespace dwv
