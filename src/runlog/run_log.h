#pragma once
// The run log for unattended runs: when the environment variable DWV_RUN_LOG
// names a file, the program appends what happened to it, one line per listed
// file (what the archiver commands said in the middle of that line), then a
// line per host file not listed and a summary. A log that cannot be written
// is dropped silently: it never changes the run. The file is opened under the
// kernel's link protections (handles/guarded_open.h): a link planted in a
// shared folder is not followed, and says so.
//
// The program keeps its lines whole (RunLogKeepLines): its words gather in
// memory and a line goes to the file in one append once it ends, so a run
// that is cut, or killed, never leaves half a line of its own behind. A run
// whose log does not end in a line end (one that was killed) starts on a new
// line.
//
// No command holds the log. The program gives each command a channel of its
// own instead (RunLogCommandStarts): a pipe whose write end the command has
// at descriptor kRunLogChannelFd, named by DWV_LOG_FD in its environment,
// where DWV_RUN_LOG is not. The interpreter says its words there, one record
// per text, each ended by a line end; the program reads them while the
// command runs and when it has ended, checks each (command_words.h) and puts
// what passes into the line in hand where it came, so a completed line holds
// every word in the order it was said. Started without a channel (by a
// person, with DWV_RUN_LOG set), the interpreter appends to the file itself,
// every text at once.

#include <string>
#include <string_view>
#include <vector>

#include "handles/unique_fd.h"

namespace dwv {

// Where a command has its channel, and the variable that says so.
inline constexpr int kRunLogChannelFd = 3;
inline constexpr char kRunLogChannelVariable[] = "DWV_LOG_FD";

bool RunLogEnabled();
// DWV_RUN_LOG names a link planted in a shared folder (a stranger's symlink
// or a hard link in a sticky world-writable folder): no log is written.
bool RunLogRefused();
// The log's handle (the channel in a command), -1 without a log: for a note
// prepared ahead (RunLogRawText) and written where nothing may be allocated
// (a signal handler), in one write.
int RunLogHandle();
// The bytes one write of the DOS text `text` puts on RunLogHandle().
std::string RunLogRawText(std::string_view text);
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

// In the interpreter, at its start: takes the channel DWV_LOG_FD names, so
// that no program it starts inherits it, and removes the variable.
void RunLogTakeChannel();

// In the program, around each command. The command word of the built-in the
// next command runs ("pkunzip"): its words are the ones that pass.
void RunLogCommandSpeaker(std::string_view commandWord);
// The channel's write end for the command (close-on-exec; no handle without
// a log). The caller gives it to the command at kRunLogChannelFd and closes
// its own copy once the command has it.
UniqueFd RunLogCommandStarts();
// A channel for a command that runs ahead of its turn: its write end, with
// the read end in `readEnd` for the caller to keep and read what the
// command says into a store of its own. None (both empty) without a log.
UniqueFd RunLogAheadChannel(UniqueFd& readEnd);
// At that command's turn, in place of RunLogCommandStarts: its channel's
// read end (empty when it has been read to its end) and what was read from
// it before, in the order it came. From here on it is the running command's
// channel, as if started now.
void RunLogCommandAdopt(UniqueFd readEnd, std::string_view heard);
// The channel's read end while a command runs (-1 otherwise), to wait on
// with the command's output; RunLogCommandSpoke reads what it holds, false
// once it has ended.
int RunLogCommandChannel();
bool RunLogCommandSpoke();
// Takes what the command said last and lets go of the channel.
void RunLogCommandEnded();
// Whether a line has words but no line end yet.
bool RunLogLineOpen();

// The environment a command is given, from `environment` (ending at a null
// pointer): without DWV_RUN_LOG and DWV_LOG_FD, then "DWV_LOG_FD=3" when it
// has a channel; ends at a null pointer. Points into `environment`.
std::vector<char*> RunLogCommandEnvironment(char* const* environment, bool channel);

}  // namespace dwv
