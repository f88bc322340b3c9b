#pragma once
// The run log for unattended runs: when the environment variable DWV_RUN_LOG
// names a file, both executables append what happened to it (the program one
// line per listed file, the interpreter's archivers their outcome in the
// middle of that line; then a line per host file not listed and a summary).
// A log that cannot be written is dropped silently: it never changes the run.
// The file is opened under the kernel's link protections
// (handles/guarded_open.h): a link planted in a shared folder is not
// followed, and says so.
//
// The program keeps its lines whole (RunLogKeepLines): its words gather in
// memory and a line goes to the file in one append once it ends, so a run
// that is cut, or killed, never leaves half a line of its own behind. The
// commands it runs append their words to the log themselves while the line
// they belong to is still in the program's memory: from a command's start to
// its end (RunLogCommandStarts, RunLogCommandEnded) the program takes what
// was appended meanwhile back out of the file into its line, where it came,
// so a completed line holds every word in the order it was said. A log that
// is no regular file the program can read and cut (a FIFO, an append-only
// file) cannot give words back: there the words in hand are written before
// each command, and its words follow them in the file. A run whose log does
// not end in a line end (one that was killed) starts on a new line.
// Without RunLogKeepLines (the interpreter) every text is appended at once.

#include <string_view>

namespace dwv {

bool RunLogEnabled();
// DWV_RUN_LOG names a link planted in a shared folder (a stranger's symlink
// or a hard link in a sticky world-writable folder): no log is written.
bool RunLogRefused();
// The log's handle, -1 without a log: for a note prepared ahead and written
// where nothing may be allocated (a signal handler), in one write.
int RunLogHandle();
// Makes this process keep its lines whole; called before the log is first
// used.
void RunLogKeepLines();
// Appends DOS text (CP437; written to the file as the host's UTF-8).
void RunLogAppend(std::string_view text);
// Appends host text (UTF-8, or bytes as the host has them) as it is.
void RunLogAppendHost(std::string_view text);
// Appends `text`, the time since the log was first written, `after` and a
// line end.
void RunLogFinish(std::string_view text, std::string_view after = {});

// Around a command that appends to the log itself.
void RunLogCommandStarts();
void RunLogCommandEnded();
// Whether a line has words but no line end yet.
bool RunLogLineOpen();

}  // namespace dwv
