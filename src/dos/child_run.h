#pragma once
// What load and execute does with one child, shared by the command run at
// once (dos_exec.h) and the commands run ahead of their turn
// (kept_exec.h): starting it with its console, its channel and its folder,
// served or spawned; reading its output; and the wait with its time limit.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos_exec.h"
#include "handles/unique_fd.h"
#include "server/command_processor.h"

namespace dwv {

// How long a command's output is left in its pseudo-terminal after its
// start (see child_run.cc), and the grace between SIGTERM and SIGKILL.
inline constexpr long long kChildOutputQuietMs = 10;
inline constexpr long long kChildGraceMs = 2000;

// One child and what is known of it.
struct ChildRun {
  std::string host;        // the program as the host names it
  pid_t pid = -1;          // the leader of its process group
  int slot = -1;           // the command server's slot serving it, -1: spawned
  UniqueFd master;         // its output: a pseudo-terminal's master side, or a pipe
  bool piped = false;      // a pipe: each LF is handed on as CR LF
  long long startMs = 0;   // its request, on the monotonic clock
  long long stoppedAtStartNs = 0;  // TotalStoppedNs() then
  bool outputOpen = true;  // its output has not reached its end
  bool ended = false;      // its end has been seen
  long long termAtMs = -1; // SIGTERM sent then
  bool killed = false;     // SIGKILL sent
  bool timedOut = false;   // its time limit passed
  bool requested = false;  // asked of the server, its start not heard of yet (pid -1)
  // Its pseudo-terminal is its slot's, kept from one command to the next:
  // no end of file tells the end of its output, so once it has ended a
  // marker of our own is written behind it (`marker`), and its output ends
  // where the marker is read (`held` keeps what may be the marker's start).
  int reusedSlot = -1;
  std::string marker;
  std::string held;
};

// What the start takes besides the program.
struct ChildStart {
  std::string_view program;       // a DOS path
  std::string_view tail;          // its one argument, none when empty
  int folder = -1;                // the folder it runs in, -1: the current one
  DosConsoleSize console;         // its pseudo-terminal's size
  int words = -1;                 // the run log's channel write end, -1: none
  int slot = 0;                   // the command server's slot to ask
  ProcessorSet processors;        // where it runs
  // Started outside the vector exchange: the exchange is made around the
  // start where the dispositions in force count (a spawn inherits what is
  // ignored; a first server takes them for all its children).
  bool exchange = false;
  // A served start returns once the request is sent; the start is heard of
  // later (ChildRunStartHeard).
  bool noStartWait = false;
  // A served start may use the slot's kept pseudo-terminal.
  bool reusePty = false;
};

long long ChildNowMs();

// Resolves the program and starts it (the request time is taken first):
// kDosOk with `child` running, or the DOS error of the failed start.
std::uint16_t StartChildRun(const ChildStart& start, ChildRun& child);

// The program `program` as the host names it once resolved, empty when it
// does not resolve.
std::string ChildHostProgram(std::string_view program);

// Reads at most `chunks` chunks of its output and hands each to `take`;
// false once no writer is left.
using ChildOutputTaker = void (*)(void* context, const char* bytes, std::size_t size, bool piped);
bool ReadChildOutput(ChildRun& child, int chunks, ChildOutputTaker take, void* context);

// Hands bytes of the child's output to the INT 21h output vector (from a
// pipe each LF as CR LF).
void HandOnChildOutput(const char* bytes, std::size_t size, bool piped);

// For a child asked of the server without waiting: whether its start has
// been heard of, waiting at most `timeoutMs` (-1: not at all). kDosOk once it
// runs (its pid known), kDosStartPending while not heard of yet, or the DOS
// error of a failed start (then nothing runs).
inline constexpr std::uint16_t kDosStartPending = 0xFFFF;
std::uint16_t ChildRunStartHeard(ChildRun& child, int timeoutMs);

// Whether the child has ended, without waiting: the server's report, or the
// spawned child seen ended (not reaped).
bool ChildRunEnded(ChildRun& child, bool holdSignals);

// The time limit: SIGTERM (and SIGCONT) to its group once its time is over
// or `endAsked`, SIGKILL kChildGraceMs later. Returns the time of its next
// step (-1: none).
long long EnforceChildLimit(ChildRun& child, long long nowMs, bool endAsked);

// Waits for the child while its output goes to the output vector and the
// run log's channel in hand is read, enforcing its time limit; the commands
// run ahead are looked after meanwhile. Then whatever its group left is
// ended, its output drained (for at most kDrainMs) and the child reaped
// (a served one: released).
void WaitForChildRun(ChildRun& child, int wakeRead);

// For a child on its slot's kept pseudo-terminal that has ended: writes the
// marker behind its output (once); false when the terminal takes no more
// and cannot be used again.
bool MarkOutputEnd(ChildRun& child);
// The same after a live wait: where no marker can follow, what is there is
// read as the last of its output (to the output vector) and the terminal
// goes.
void EndOfOutputAfterEnd(ChildRun& child);

// The slot's kept pseudo-terminal goes: its state is not known (a child's
// output did not end where it should, or the child was ended early).
void DropSlotPty(int slot);

// Every kept pseudo-terminal goes (at the end of a run).
void DropSlotPtys();

// Reads the rest of an ended child's output into the output vector, for at
// most kDrainMs (up to its marker, on a kept terminal).
void DrainChildOutput(ChildRun& child);

// Notes once in the run log that a command's output comes through a pipe.
void NotePipedOutput();

}  // namespace dwv
