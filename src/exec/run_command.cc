/*
 * Runs a command line as a child program while the unused top of the program's heap is given back
 * to DOS. RunCommandWith shrinks the memory block, splits the command, lets the executor load the
 * program, then grows the block again and reports the result. The stages are told to the caller
 * through notify. CommandProgram gives the same split without running anything.
 */
#include "exec/run_command.h"

#include "dos/dos_exec.h"
#include "dos/dos_memory.h"
#include "dos/dos_search.h"
#include "dos/interrupts.h"
#include "exec/file_exists.h"

namespace dwv {

namespace {

using Str127 = ShortString<127>;

constexpr std::uint16_t kMinimumReleaseParagraphs = 20000 / 16;
constexpr std::size_t kMaxTail = 126;

std::uint16_t LoadNow(void*, std::string_view path, std::string_view tail) { return DosLoadAndExecute(path, tail); }

// Load and execute: the program path cut to 79 characters, the command tail
// to 126. The DOS error code it leaves is the one the directory search
// shares.
void LoadAndExecute(const Str127& programPath, const Str127& parameters, const CommandExecutor& executor) {
  const ShortString<79> path(programPath.View());
  std::string_view tail = parameters.View();
  if (tail.size() > kMaxTail) tail = tail.substr(0, kMaxTail);
  SetDosLastError(executor.load(executor.context, path.View(), tail));
}

void SplitCommand(Str255 command, bool useInterpreter, Str127& programPath, Str127& parameters) {
  // With no command the interpreter is started without parameters.
  if (command.Empty()) useInterpreter = true;
  if (useInterpreter) {
    programPath = GetEnvValue("COMSPEC");
    if (!command.Empty()) parameters = "/C " + command;
  } else {
    const std::size_t blank = command.View().find(' ');
    if (blank == std::string_view::npos) {
      programPath = command;
    } else {
      // The blank stays with the parameters: "ARJ l X" gives program "ARJ" and tail " l X".
      parameters = command.View().substr(blank);
      programPath = command.View().substr(0, blank);
    }
  }
}

}  // namespace

CommandExecutor LoadAndExecuteNow() { return CommandExecutor{LoadNow, nullptr}; }

void CommandProgram(Str255 command, bool useInterpreter, ShortString<79>& program, std::string& tail) {
  Str127 programPath;
  Str127 parameters;
  SplitCommand(command, useInterpreter, programPath, parameters);
  // Both cuts match those in LoadAndExecute. AdoptOrLoad compares these strings with the ones its
  // turn passes, so a different cut would make long commands fail to match.
  program = ShortString<79>(programPath.View());
  tail.assign(parameters.View().substr(0, kMaxTail));
}

std::int16_t RunCommand(Str255 command, bool useInterpreter, RunNotify notify) {
  return RunCommandWith(command, useInterpreter, notify, LoadAndExecuteNow());
}

std::int16_t RunCommandWith(Str255 command, bool useInterpreter, RunNotify notify, const CommandExecutor& executor) {
  const DosMemoryServices& memory = DosMemory();
  const std::uint16_t blockSize = memory.blockSize();
  const std::uint32_t heapTop = memory.heapTop();
  const std::uint32_t heapEnd = memory.heapEnd();
  // Counted in 16-byte paragraphs, less one: 32768 free bytes give 2048 - 1 = 2047.
  const auto releasable = static_cast<std::uint16_t>(((heapEnd - heapTop) >> 4) - 1);
  const auto newSize = static_cast<std::uint16_t>(blockSize - releasable);
  // From 1 to 1249 paragraphs the run is refused before anything has changed; 0 goes on with the
  // block size as it is.
  if (releasable != 0 && releasable < kMinimumReleaseParagraphs) return -4;
  if (memory.resizeBlock(newSize) != 0) return -2;
  memory.setHeapEnd(heapTop);

  Str127 programPath;
  Str127 parameters;
  SplitCommand(command, useInterpreter, programPath, parameters);

  // The directory search keeps its state in the caller's record, not in a
  // disk transfer area of DOS's, so there is none to save around the run.
  notify(0, 0);
  // 64 paragraphs make a kilobyte, so 2047 releasable paragraphs are reported as (2047 - 240) >> 6
  // = 28.
  if (command.Empty()) notify(1, static_cast<std::uint16_t>(static_cast<std::uint16_t>(releasable - 240) >> 6));
  // An executor with exchange off, such as AdoptOrLoad, makes the exchange itself when it needs
  // one.
  if (executor.exchange) ExchangeVectorSet();
  LoadAndExecute(programPath, parameters, executor);
  if (executor.exchange) ExchangeVectorSet();
  if (memory.resizeBlock(blockSize) != 0) return -3;
  memory.setHeapEnd(heapEnd);
  if (!command.Empty() || DosLastError() != 0) notify(2, 0);
  notify(3, 0);
  return static_cast<std::int16_t>(DosLastError());
}

}  // namespace dwv
