#pragma once
// dwvcmd, the command interpreter that COMSPEC names.

namespace dwv::cmd {

// "/C command" runs one command line and ends with its status; without /C
// it reads command lines from standard input until its end.
int InterpreterMain(int argc, char** argv);

}  // namespace dwv::cmd
