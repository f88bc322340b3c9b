#pragma once
// Running host programs from dwvcmd. A host archiver behind a stand-in never
// waits for input: its standard input is the empty device, and it inherits
// dwvcmd's lack of a controlling terminal (dirweave starts dwvcmd in a session
// of its own without one), so it stays in dwvcmd's process group and ends with
// it. A command of the command line instead shares dwvcmd's standard handles.
// No program is ever started through a shell.

#include <signal.h>

#include <cstddef>
#include <string>
#include <vector>

namespace dwv::cmd {

// Limits that a host tool runs under, set in the tool's own process before
// it starts (never in dwvcmd), hard as well as soft, so that the tool
// cannot raise them again: a tool caught in a loop or writing without end
// by a crafted archive is ended by the kernel. 0 leaves a limit as it is.
// A tool never leaves a core dump.
struct HostToolLimits {
  unsigned long cpuSeconds = 0;      // RLIMIT_CPU
  unsigned long long fileBytes = 0;  // RLIMIT_FSIZE
};

// The most of a tool's standard output that is kept: a tool that writes
// more (one that floods its output without end) is killed, and what was
// kept is only the start of its output.
inline constexpr std::size_t kHostCaptureMax = 4u * 1024 * 1024;

// Runs argv[0], looked up on PATH, with argv (host bytes) in the current
// directory. Standard output goes to `capture` when it is given (at most
// kHostCaptureMax bytes; standard error then to the empty device),
// otherwise both are dwvcmd's own. Returns the exit status, 128 + the
// signal number when a signal ended it, or -1 when the program could not be
// started (not installed). While it runs it is the tool that an end signal
// kills (signal_cleanup.h).
int RunHostTool(const std::vector<std::string>& argv, std::string* capture = nullptr,
                const HostToolLimits& limits = {});

// Whether a program of that name is on PATH.
bool HostToolPresent(const std::string& name);

// The executable regular file that a command name (host bytes) names on
// PATH: first the exact name in each directory of PATH in turn, then a name
// that differs from it only in ASCII case (the first in byte order) in each
// directory in turn. A name holding "/" is returned as it is. An empty entry
// of PATH names no directory (not the current one). "" when there is none.
std::string FindCommandOnPath(const std::string& name);

// Runs `program` (a host path) with argv in the current directory, sharing
// dwvcmd's standard input, output and error; the signals in `resetToDefault`
// (may be null) start at their default disposition. Returns the exit status
// or 128 + the signal number; -1 with `spawnError` set (an errno value) when
// the program could not be started.
int RunSharingHandles(const std::string& program, const std::vector<std::string>& argv,
                      const sigset_t* resetToDefault, int& spawnError);

}  // namespace dwv::cmd
