#pragma once
// Putting a command line's redirections in force on standard input and
// output, and taking them back. File names go through the DOS file system
// (separators, drive letters, names matched without regard to case); NUL is
// the empty device.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "handles/unique_fd.h"
#include "interpreter/command_line.h"

namespace dwv::cmd {

// One standard handle as it was before the redirections.
struct SavedHandle {
  bool redirected = false;  // nothing to put back while false
  UniqueFd copy;            // a close-on-exec copy; none when the handle was closed before
};

// Standard input and output as they were before the redirections.
struct SavedHandles {
  SavedHandle input;
  SavedHandle output;
};

// Who gets the redirected handles. A built-in looks at what its input is
// before reading it, so its input is opened without waiting (a FIFO without
// a writer, a device that waits for a line); a program gets it as DOS
// opens it.
enum class RedirectFor { kProgram, kBuiltIn };

// Opens the redirections in order (< for reading; > created or truncated, >>
// created or appended to) and makes each the standard handle of its kind. A
// directory cannot be read as input. On failure returns the DOS error code
// and the failing one's index in `failed`; earlier ones stay in force until
// RestoreHandles.
std::uint16_t ApplyRedirections(const std::vector<Redirection>& redirections, SavedHandles& saved,
                                std::size_t& failed, RedirectFor target = RedirectFor::kProgram);

// Puts standard input and output back as they were; nothing to do for
// handles that were not redirected.
void RestoreHandles(SavedHandles& saved);

}  // namespace dwv::cmd
