#pragma once
// Running a real host archiver for a stand-in. The tool never waits for
// input: its standard input is the empty device, and it inherits dwvcmd's
// lack of a controlling terminal (dirweave starts dwvcmd in a session of its
// own without one), so it stays in dwvcmd's process group and ends with it.

#include <string>
#include <vector>

namespace dwv::cmd {

// Runs argv[0], looked up on PATH, with argv (host bytes) in the current
// directory. Standard output goes to `capture` when it is given (standard
// error then to the empty device), otherwise both are dwvcmd's own. Returns
// the exit status, 128 + the signal number when a signal ended it, or -1 when
// the program could not be started (not installed).
int RunHostTool(const std::vector<std::string>& argv, std::string* capture = nullptr);

// Whether a program of that name is on PATH.
bool HostToolPresent(const std::string& name);

}  // namespace dwv::cmd
