#pragma once
// Interrupt vectors of the DOS program, as signal dispositions: the recorded
// set is taken at start and put back at the end; Ctrl-C on the terminal
// (SIGINT) is the Ctrl-Break key, and SIGTERM and SIGHUP press it too, so
// every one of them ends the run the same orderly way. Handlers run at
// interrupt time and may only set flags. A signal from outside that was
// ignored when the program started (nohup) keeps being ignored.

#include <cstdint>

namespace dwv {

using InterruptHandler = void (*)();

// Records the dispositions of the signals the program takes over.
void RecordVectorSet();
// Puts the recorded dispositions back.
void RestoreVectorSet();
// For the last steps of an ending: the signals that would end or stop the
// process from outside (keys, kill, a closed pipe, a file size limit) are
// blocked for good, so the exit code, the report and the terminal's hand-back
// are not cut short once the recorded dispositions are back.
void HoldEndingSignals();

// The Ctrl-Break key handler: called from the signal handler of SIGINT,
// SIGTERM and SIGHUP.
void SetBreakKeyHandler(InterruptHandler handler);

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
