#pragma once
// The processor a command runs on. The program and its command take turns:
// while a command runs the program only waits, and the command's output, its
// end and the command server's reports each wake the other side. On two
// processors every one of those wake-ups first rouses an idle processor, which
// on a virtual machine costs more than the work it wakes (a third of a
// small archive's turn); on one processor it is a plain switch. So from the
// first command on, the program, its command server and its commands run on
// the processor the program is on, taken from the set the program started
// with. Once in a while (every kSettleMs) one command runs with the whole
// starting set again, so that a program that shares its processor with
// another pinned process is moved off it, and the next command settles where
// the program then runs. A program started on one processor, or on a system
// without processor affinity, is left as it is.

#include <cstdint>

namespace dwv {

inline constexpr long long kSettleMs = 200;

struct ProcessorSet {
  bool valid = false;           // false: leave the affinity as it is
  std::uint64_t bits[16] = {};  // bit n of bits[n / 64]: processor n
};

// Before a command starts, at `nowMs` on the monotonic clock: puts the
// program on the set the command is to run on and returns it (the command
// server applies it to itself and the process it hands the command to). A
// spawned command inherits it.
ProcessorSet CommandProcessors(long long nowMs);

// How many processors the run may use: those of its affinity mask when it
// started (1 where that cannot be told).
int ProcessorsToUse();

// How long the program stays on one processor before a command runs with the
// whole starting set (kSettleMs; for the tests).
void SetSettleMs(long long ms);

// Applies `set` to the process `pid` (0: the caller); false when it cannot.
bool ApplyProcessors(int pid, const ProcessorSet& set);

}  // namespace dwv
