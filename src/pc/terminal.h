#pragma once
// The controlling terminal: the one device the display writes to and whose
// mode the run changes. Opened from /dev/tty, never standard output (which may
// be a file). Without a terminal (cron, CI, a detached session) every
// operation below does nothing and reports false.

#include <string_view>

namespace dwv {

// Opens /dev/tty (read-write, not made the controlling terminal, closed on
// exec); false when the process has none. Once a terminal is open, opening
// again keeps it and reports true.
bool TerminalOpen();
// Opens the terminal device at `path` instead (a pseudo-terminal in tests);
// false when it cannot be opened or is no terminal.
bool TerminalOpenDevice(const char* path);
bool TerminalPresent();
// Whether `fd` is the controlling terminal (the same device).
bool TerminalIsHandle(int fd);
// Restores the mode and closes the device; afterwards no terminal is present.
void TerminalClose();

// Run mode: the mode in force is saved, then echo and line editing are turned
// off (a read returns after one byte, no timeout) while signals stay on, so
// Ctrl-C still raises SIGINT, without discarding queued output or input.
// Restore puts the saved mode back; it is idempotent and async-signal-safe,
// so every ending may call it.
void TerminalEnterRunMode();
void TerminalRestore();
// Discards typed input not read yet (emptying the keyboard buffer).
void TerminalFlushInput();

// The window size in character cells; false when unknown.
bool TerminalSize(int& columns, int& rows);
// Writes all of `bytes`, retrying interrupted, partial and would-block
// writes; false when the terminal refused the rest (gone after a hang-up).
bool TerminalWrite(std::string_view bytes);

}  // namespace dwv
