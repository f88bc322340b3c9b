#pragma once
// dwvcmd, the command interpreter that COMSPEC names.

#include <string_view>

#include "archivers/applet_table.h"

namespace dwv::cmd {

// Where the built-in commands are looked up (FindApplet in dwvcmd).
using AppletFinder = const Applet* (*)(std::string_view commandWord);

// Runs one command line (CP437, see command_line.h): puts its redirections
// in force, runs the built-in of the command word or else the program it
// names (a DOS path, or a name looked up on PATH; never through a shell),
// and puts standard input and output back. Returns the command's status; for
// its own failures it prints one line on standard error and returns 1 (a
// redirection without a name or that cannot be opened: nothing runs), 2
// ("usage: " and the usage text of a built-in that refuses its arguments),
// 126 (a program that cannot be started) or 127 (no such command). Prints
// nothing else itself.
int RunCommandLine(std::string_view line, AppletFinder find = FindApplet);

// "/C command" runs one command line and ends with its status; without
// arguments it reads command lines from standard input until its end (or
// EXIT), with a prompt only when standard input is a terminal.
int InterpreterMain(int argc, char** argv);

}  // namespace dwv::cmd
