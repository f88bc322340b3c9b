#pragma once
// The run log for unattended runs: when the environment variable DWV_RUN_LOG
// names a file, both executables append what happened to it (the program one
// line per listed file, the interpreter's archivers their outcome in the
// middle of that line; then a line per host file not listed and a summary).
// Every write is one append to a file opened for appending, and only one
// process writes at a time (the program waits for its child), so the pieces
// of one entry join into one line. A log that
// cannot be written is dropped silently: it never changes the run. The file
// is opened under the kernel's link protections (handles/guarded_open.h):
// a link planted in a shared folder is not followed, and says so.

#include <string_view>

namespace dwv {

bool RunLogEnabled();
// DWV_RUN_LOG names a link planted in a shared folder (a stranger's symlink
// or a hard link in a sticky world-writable folder): no log is written.
bool RunLogRefused();
// The log's handle, -1 without a log: for a note prepared ahead and written
// where nothing may be allocated (a signal handler), in one write.
int RunLogHandle();
// Appends DOS text (CP437; written to the file as the host's UTF-8).
void RunLogAppend(std::string_view text);
// Appends host text (UTF-8, or bytes as the host has them) as it is.
void RunLogAppendHost(std::string_view text);
// Appends `text`, the time since the log was first written, `after` and a
// line end.
void RunLogFinish(std::string_view text, std::string_view after = {});

}  // namespace dwv
