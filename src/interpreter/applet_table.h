#pragma once
// The table of dwvcmd's built-in commands.

#include <string_view>

#include "archivers/applet.h"

namespace dwv::cmd {

// The built-in command of that name, or null: every other word is looked up
// on PATH.
const Applet* FindApplet(std::string_view commandWord);

}  // namespace dwv::cmd
