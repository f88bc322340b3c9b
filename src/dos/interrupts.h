#pragma once
// Interrupt vectors of the DOS program, as signal dispositions: the recorded
// set is taken at start and put back at the end; Ctrl-C on the terminal
// (SIGINT) is the Ctrl-Break key, and SIGTERM and SIGHUP press it too, so
// every one of them ends the run the same orderly way. Handlers run at
// interrupt time and may only set flags. A signal from outside that was
// ignored when the program started (nohup) keeps being ignored.

#include <cstddef>
#include <cstdint>

#include "dos/dos_output.h"

namespace dwv {

using InterruptHandler = void (*)();

// Records the dispositions of the signals the program takes over.
void RecordVectorSet();
// Puts the recorded dispositions back.
void RestoreVectorSet();

// The recorded set's INT 21h entry: the output vector in force at start.
// Windowed execution replaces it for the length of a run, so the exchange
// leaves its hook in place while the child runs.
DosOutputVector RecordedOutputVector();
void SetRecordedOutputVector(const DosOutputVector& vector);

// The vector exchange around a child's run: the dispositions in force and the
// output vector trade places with the recorded set, so a child started
// between two exchanges gets the dispositions recorded at start. The first
// exchange also holds the signals that keys, kill or a closed pipe send, so
// the parent never acts on a start disposition; the second one, which puts
// the program's handlers back, releases them (one that came meanwhile then
// reaches the program's handler). Without a recorded set only the output
// vector and the holding take part.
void ExchangeVectorSet();

// The parent's handlers while a child (the leader of process group
// `childGroup`) runs, between two exchanges: Ctrl-C (SIGINT), SIGTERM and
// SIGHUP ask for the child's end (ChildWaitEndRequested) and press the
// Ctrl-Break key, so the run ends once the child's group is gone, before
// anything more of the file in hand is written; Ctrl-Z (SIGTSTP) stops the
// child's group with the program and continues it with the program; SIGCHLD
// only wakes. Every one of them writes a byte to `wakeFd`, so a poll on its
// other end returns. The other signals have the program's own handlers, and
// a crash also kills the child's group. The held signals are released for
// the wait; EndChildWait holds them again and puts the recorded dispositions
// back.
void BeginChildWait(int childGroup, int wakeFd);
void EndChildWait();
bool ChildWaitEndRequested();
// Nanoseconds the program spent stopped by Ctrl-Z during the wait.
long long ChildWaitStoppedNs();
// Nanoseconds the program spent stopped by Ctrl-Z since it started.
long long TotalStoppedNs();

// The process groups of commands that run ahead of their turn, outside any
// wait: Ctrl-Z stops each with the program and continues it with the
// program, and a crash kills it. `group` 0 frees the entry.
inline constexpr std::size_t kAheadGroupSlots = 65;
void SetAheadGroup(std::size_t index, int group);
// For the last steps of an ending: the signals that would end or stop the
// process from outside (keys, kill, a closed pipe, a file size limit) are
// blocked for good, so the exit code, the report and the terminal's hand-back
// are not cut short once the recorded dispositions are back.
void HoldEndingSignals();

// Which signal pressed the Ctrl-Break key first in this run: Ctrl-C
// (SIGINT), SIGTERM or SIGHUP; none when no signal did.
enum class BreakSignal : std::uint8_t { kNone, kInterrupt, kTerminate, kHangUp };
BreakSignal FirstBreakSignal();

// The Ctrl-Break key handler: called from the signal handler of SIGINT,
// SIGTERM and SIGHUP.
void SetBreakKeyHandler(InterruptHandler handler);

// Ctrl-Break during an output call that would wait (a pipe nobody reads, a
// terminal held by flow control): DOS looks for the key while it waits and
// raises the break then. WaitWritableOrBreak waits at most `timeoutMs` (-1:
// no limit) until `fd` takes a write without waiting: true when it does (or
// cannot be waited for), false when the time ran out or another signal
// (Ctrl-Z and back) cut the wait short. When SIGINT, SIGTERM or SIGHUP came
// before or during the wait, it runs the I/O break handler instead (the
// console's servicing, which ends the run) and returns only when that
// handler returns. Without a handler it only waits.
void SetIoBreakHandler(InterruptHandler handler);
bool WaitWritableOrBreak(int fd, int timeoutMs);

// The Ctrl-C interrupt: the runtime installs its handler, the console raises
// it when it services a Ctrl-Break. Raising it runs the handler in the normal
// flow.
void SetCtrlCHandler(InterruptHandler handler);
void RaiseCtrlC();

// A routine run when a signal ends the process without the runtime (SIGQUIT,
// a crash): it must be async-signal-safe. The process then ends by that
// signal's default action.
void SetFatalSignalHook(InterruptHandler hook);

// Ctrl-Z (SIGTSTP): `beforeStop` runs, the process stops, and `afterContinue`
// runs once it is continued. Both run at interrupt time and must be
// async-signal-safe.
void SetSuspendHooks(InterruptHandler beforeStop, InterruptHandler afterContinue);

// DOS's Ctrl-Break checking setting. It has no POSIX meaning; the value is
// kept so the console can save and restore it as it would on DOS.
std::uint8_t DosGetBreakChecking();
void DosSetBreakChecking(std::uint8_t value);

}  // namespace dwv
