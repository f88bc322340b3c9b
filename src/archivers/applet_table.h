#pragma once
// The table of dwvcmd's built-in commands: each one's name, the command
// lines it accepts (the usage text shows them, its routine checks its words
// against them) and its routine. The words of a built-in are written here
// and nowhere else in dwvcmd.

#include <span>
#include <string_view>

#include "archivers/applet.h"

namespace dwv::cmd {

// The built-in command of that name, or null: every other word is looked up
// on PATH.
const Applet* FindApplet(std::string_view commandWord);

// Every built-in, sorted by name.
std::span<const Applet> BuiltInApplets();

// The built-in whose routine `run` is: a routine finds its own forms here.
const Applet& AppletOf(int (*run)(const Args& args));

}  // namespace dwv::cmd
