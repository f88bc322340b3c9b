#pragma once
// DOS's load and execute (4B00h) on POSIX. The program runs as a child in a
// session of its own, without a controlling terminal, so its whole process
// group (the host tools it starts included) can be signalled and none of it
// can prompt on the user's terminal. Its standard output and error are the
// slave side of a pseudo-terminal sized like the console it is given (ONLCR
// on, so a bare LF arrives as CR LF); the parent reads the master side while
// it waits and hands every chunk, bytes in order, to the INT 21h output
// vector as a write to handle 1. Where no pseudo-terminal can be opened,
// they are a pipe instead, and the parent sends each LF on as CR LF itself.
// Standard input is the null device, never the program's own (the sysop's
// terminal), and the child holds no other descriptor of the program's but
// the run log's channel (run_log.h). The environment is copied less the run
// log's name, the dispositions in force passed on (the vector exchange puts
// the recorded ones in force) with an empty signal mask.
//
// A command has a time limit: DWV_COMMAND_TIMEOUT seconds (a positive whole
// number; anything else means the default of 120). When it passes, or when
// SIGTERM or SIGHUP asks the program to end, the child's process group gets
// SIGTERM and, 2 s later, SIGKILL. Once the child has ended, what is left of
// its group is killed, so nothing started for a command outlives it.
//
// When the program is the dwvcmd that comes with the program, the child is
// forked from the run's command server instead of spawned (command_server.h):
// the same input, pseudo-terminal, channel, folder, session, environment,
// limits and dispositions, the time limit counted from the request. Its end then comes
// as the server's report, after the server has killed its group; the group
// is not signalled after that. Anything else, or a server that has died, is
// spawned.

#include <spawn.h>

#include <cstdint>
#include <string_view>

namespace dwv {

inline constexpr std::uint16_t kDosNotEnoughMemory = 8;
inline constexpr std::uint16_t kDosBadEnvironment = 10;
inline constexpr std::uint16_t kDosBadFormat = 11;

inline constexpr int kDefaultCommandTimeoutSeconds = 120;

// The console a child sees: its pseudo-terminal's size in cells.
struct DosConsoleSize {
  std::uint8_t columns = 80;
  std::uint8_t rows = 25;
};
DosConsoleSize DosGetChildConsoleSize();
void DosSetChildConsoleSize(DosConsoleSize size);

// Runs the program at the DOS path `program` (ending at a zero byte, resolved
// with DosResolvePath, the host form through Cp437ToHost; never looked up on
// PATH) with the command tail `tail` as its one argument (none when the tail
// is empty) and returns when the child has ended. 0 when the program was
// loaded, whatever its exit code; otherwise the DOS error code: 2 no such
// file, 3 no such path, 5 access denied (a folder, no execute permission),
// 8 not enough memory, 10 environment too large, 11 not an executable.
std::uint16_t DosLoadAndExecute(std::string_view program, std::string_view tail);

// The time limit of one command in milliseconds, from DWV_COMMAND_TIMEOUT.
long long DosCommandTimeoutMs();

// Whether commands run side by side on the run's processors (kept_exec.h):
// then none is put on the program's processor.
void DosShareProcessors(bool shared);

}  // namespace dwv
