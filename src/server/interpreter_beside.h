#pragma once
// Where the command interpreter that comes with the program is found.

#include <string>
#include <string_view>

namespace dwv {

// The interpreter that belongs to the executable at `exePath`: "dwvcmd" in
// its folder, else ../libexec/dirweave/dwvcmd from there; empty when there is
// none.
std::string InterpreterBeside(std::string_view exePath);

}  // namespace dwv
