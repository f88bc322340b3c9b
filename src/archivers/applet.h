#pragma once
// The built-in commands of dwvcmd: the archiver stand-ins. Each is a name,
// its usage text and its main routine. A routine runs inside dwvcmd with the
// redirections of its command line already in force and the current
// directory as the command found it; it prints its own progress lines on
// standard output.

#include <string>
#include <string_view>
#include <vector>

namespace dwv::cmd {

// The words after the command word, as the command line gave them (CP437,
// quotes removed, redirections taken out).
using Args = std::vector<std::string>;

// What a routine returns for a command line it does not accept: the
// interpreter then prints "usage: " and the usage text and ends with status 2.
inline constexpr int kBadCommandLine = -1;

struct Applet {
  const char* name;   // lower case; the command word is matched without regard to case
  const char* usage;  // the command lines it accepts, one per line
  int (*run)(const Args& args);
};

}  // namespace dwv::cmd
