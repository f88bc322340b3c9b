#pragma once
// dwvcmd as the program's command server ("dwvcmd --fork-server PARENT",
// descriptor 3 its socket; see dos/command_server_protocol.h). It starts once
// per run and forks a child for every request: the child takes the session,
// process group, descriptors, folder, umask, limits, dispositions, mask and
// environment the request brings, closes every other descriptor and runs
// the command tail through InterpreterMain, exactly as "dwvcmd /C ..." would,
// ending with its status. The server kills the child's group before it reaps
// it, and reaps it only once the program says it no longer signals it. It
// ends when its socket reaches end of file or its parent dies (a child
// still running is then killed with its group).
//
// Between requests it keeps, for the run, a folded index of the folders the
// command lines name (dos/folded_index.h), kept up to date by the kernel's
// change notes on those folders, so a lower-case file area is not read again
// for every archive.

namespace dwv::cmd {

// Whether argv asks for the server mode.
bool IsForkServerCall(int argc, char** argv);

int ForkServerMain(int argc, char** argv);

}  // namespace dwv::cmd
