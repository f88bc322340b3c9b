#include "dos/dos_exec.h"

#include <fcntl.h>
#include <unistd.h>

#include "dos/child_run.h"
#include "dos/dos_error.h"
#include "dos/environment.h"
#include "dos/interrupts.h"
#include "handles/unique_fd.h"
#include "pc/display.h"
#include "runlog/run_log.h"
#include "server/command_processor.h"
#include "server/command_server.h"

namespace dwv {

namespace {

DosConsoleSize gConsoleSize;
bool gProcessorsShared = false;

}  // namespace

DosConsoleSize DosGetChildConsoleSize() { return gConsoleSize; }
void DosSetChildConsoleSize(DosConsoleSize size) {
  if (size.columns == 0 || size.rows == 0) size = DosConsoleSize{};
  gConsoleSize = size;
}

long long DosCommandTimeoutMs() { return SecondsSettingMs("DWV_COMMAND_TIMEOUT", kDefaultCommandTimeoutSeconds, 1); }

void DosShareProcessors(bool shared) { gProcessorsShared = shared; }

std::uint16_t DosLoadAndExecute(std::string_view program, std::string_view tail) {
  int wakeEnds[2] = {-1, -1};
  if (::pipe2(wakeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return kDosTooManyOpenFiles;
  const UniqueFd wakeRead(wakeEnds[0]);
  const UniqueFd wakeWrite(wakeEnds[1]);

  DisplayPaint();
  // The command says its words for the run log over a channel of its own;
  // they belong to the line the program has in hand.
  UniqueFd words = RunLogCommandStarts();
  ChildStart start;
  start.program = program;
  start.tail = tail;
  start.console = gConsoleSize;
  start.words = words.Get();
  // The program is put on the command's processor first: a spawned
  // command inherits it, and the server follows the request. Commands that
  // run side by side share the run's processors instead.
  if (!gProcessorsShared) start.processors = CommandProcessors(ChildNowMs());
  ChildRun child;
  const std::uint16_t result = StartChildRun(start, child);
  words.Reset();
  if (child.piped) NotePipedOutput();
  if (result == kDosOk) {
    BeginChildWait(child.pid, wakeWrite.Get());
    WaitForChildRun(child, wakeRead.Get());
    EndChildWait();
    if (child.slot >= 0) CommandServerRelease(child.slot);
  }
  RunLogCommandEnded();
  return result;
}

}  // namespace dwv
