#pragma once
// Load and execute ahead of its turn: a child started now, as
// DosLoadAndExecute starts one (its own session, pseudo-terminal, run-log
// channel, the null device for input, the same confinement when the command
// server runs it), but in a folder of its own and with its output kept: what
// it writes and what it says for the run log gather in bounded stores
// (kKeptOutputBound each; past that it waits for its turn) instead of
// reaching the screen. At its turn DosFinishKept hands what it kept to the
// output vector and the run log in the order it came, then waits for it
// live, so the screen and the log come out as if it had started then. Its
// time limit counts from its own start.
//
// Kept children are looked after (read, their time limits enforced, their
// ends seen and reaped) whenever the program waits for a child, and by
// DosServeKept. Ctrl-Z stops and continues them with the program.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/child_run.h"
#include "dos/dos_exec.h"
#include "handles/unique_fd.h"

namespace dwv {

inline constexpr std::size_t kKeptOutputBound = 64 * 1024;

struct DosKeptChild {
  ChildRun child;
  UniqueFd words;        // the run log channel's read end
  std::string output;    // output not handed on yet
  std::string said;      // run-log words not handed on yet
  bool registered = false;
  bool released = false; // reaped: its group is never signalled again
  std::uint16_t startError = 0;  // the server could not start it
  bool finished = false;  // its turn has come and gone
  std::size_t index = 0; // its entry among the kept children
  long long dueMs = -1;  // when it wants looking after next without a sign (-1: never)

  DosKeptChild() = default;
  DosKeptChild(const DosKeptChild&) = delete;
  DosKeptChild& operator=(const DosKeptChild&) = delete;
  ~DosKeptChild();
};

// Starts `program` with `tail` in the folder open on `folder`, with a
// console of `console`, through the command server's slot `slot` (1 and
// up), with the dispositions recorded at start as at its turn (called
// outside the vector exchange). kDosOk, or the DOS error of the failed start (nothing runs then).
std::uint16_t DosStartKept(std::string_view program, std::string_view tail, int folder, DosConsoleSize console,
                           int slot, DosKeptChild& kept);

// Looks after every kept child without waiting.
void DosServeKept();

// At its turn: whether it was started, waiting for the server's word on
// that (bounded). False: nothing of it ran, and the turn loads it anew.
bool DosKeptStarted(DosKeptChild& kept);

// Whether it has ended and been reaped (looked after first).
bool DosKeptEnded(DosKeptChild& kept);

// At its turn, between the vector exchanges (or, once it has ended,
// outside them), in place of load and execute:
// its kept output to the output vector, its kept words and its channel to
// the run log, then the wait as DosLoadAndExecute waits. kDosOk.
std::uint16_t DosFinishKept(DosKeptChild& kept);

// Ends it (its group killed) and waits for its end, bounded; nothing of it
// reaches the screen or the log.
void DosEndKept(DosKeptChild& kept);

// For the wait of any child: the descriptors of the kept children to poll
// as of `nowMs` (appended), and looking after them, which returns the time
// one next wants looking after (-1: none).
void KeptPollFds(long long nowMs, ::pollfd* fds, std::size_t& used, std::size_t capacity);
long long ServeKeptChildren(long long nowMs);

}  // namespace dwv
