#pragma once
// Commands run ahead of their turn. While the program is at one file, the
// commands of the files after it can already run, each in a folder of its
// own and through a command server of its own, with its output kept
// (dos/kept_exec.h). At its turn the command is run in the window as
// RunInWindow runs one, except that the program is not loaded anew: the
// command that ran ahead is adopted, its kept output drawn and its kept
// run-log words taken first, so the window and the log come out as if it
// had started then. It is started from the folder its turn runs in; one
// whose program or command tail no longer is the one its turn would start
// is ended, and the turn's command runs as usual.

#include <cstdint>
#include <memory>
#include <string>

#include "dos/kept_exec.h"
#include "runtime/short_string.h"

namespace dwv {

// How many commands may run at once: the processors the run may use, at
// most DWV_JOBS (a whole number from 1; 1 runs one command at a time) and
// at most kMostCommandJobs.
inline constexpr int kMostCommandJobs = 64;
int CommandJobs();

struct CommandAhead {
  ShortString<79> program;  // the DOS path it was started as
  std::string tail;         // its command tail
  DosKeptChild kept;
};

// Starts `command` as RunInWindow(command, useInterpreter, ...) with a window
// of `columns` x `rows` would start it, in the folder open on `folder`,
// through the command server's slot `slot` (1 to kMostCommandJobs). Null
// when it cannot be started ahead; the turn then runs it as usual.
std::unique_ptr<CommandAhead> StartCommandAhead(Str255 command, bool useInterpreter, int folder,
                                                std::uint8_t columns, std::uint8_t rows, int slot);

// RunInWindow at its turn, adopting `ahead` when it ran `command`; `ahead` is
// used up either way (null: RunInWindow itself).
std::int16_t RunAheadInWindow(std::unique_ptr<CommandAhead> ahead, Str255 command, bool useInterpreter,
                              std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                              std::uint8_t attribute);

// Ends a command that ran ahead and will not have its turn: nothing of it is
// shown or logged.
void EndCommandAhead(std::unique_ptr<CommandAhead> ahead);

// Looks after every command that runs ahead, without waiting.
void ServeCommandsAhead();

}  // namespace dwv
