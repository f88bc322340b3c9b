#include "interpreter/interpreter.h"

namespace dwv::cmd {

// Not in yet.
int InterpreterMain(int, char**) { return 1; }

}  // namespace dwv::cmd
