#pragma once
// The time bounds of an in-process read, kept on the command's own process:
// its processor time (RLIMIT_CPU, SIGXCPU) and the wall time (a real-time
// timer, SIGALRM). A read caught in a loop inside libarchive cannot be
// stopped from within, so when a bound fires the handler ends the command
// itself, doing only what is safe in a signal handler: it removes the
// half-written member file, looks which wanted names were written since
// the read began, writes the lines prepared for that case to the screen and
// the run log, removes the command's empty scratch folder for host tools
// and exits with status 1, as a bounded read always has.

#include <sys/types.h>

#include <string>
#include <vector>

#include "archivers/read_bounds.h"

namespace dwv::cmd {

// At most this many wanted names: the prepared texts number 2^n per bound.
inline constexpr std::size_t kDeadlineMaxNames = 4;

// What the command writes when a time bound ends its read, prepared before
// the read: for each set of names written by then (bit i: hostNames[i]),
// the screen's lines and the run log's note (host bytes), for each bound.
struct DeadlineTexts {
  std::vector<std::string> screen[2];  // [0] processor time, [1] wall time
  std::vector<std::string> log[2];
};

// The bound of each index of DeadlineTexts.
inline constexpr ReadBound kDeadlineBounds[2] = {ReadBound::kProcessorTime, ReadBound::kWallTime};

// Puts the bounds in force for a read into `destDirFd` that may write
// `hostNames` (at most kDeadlineMaxNames). `texts` and `hostNames` must
// stay alive and unchanged until DisarmReadDeadline. The screen text goes
// to standard output, the note to `logFd` (-1: none). False when the bounds
// cannot be kept this way (the caller reads in a child then).
bool ArmReadDeadline(int destDirFd, const std::vector<std::string>& hostNames, const DeadlineTexts& texts,
                     int logFd);
// Takes them away again, restoring the limit, the timer and the handlers.
void DisarmReadDeadline();

}  // namespace dwv::cmd
