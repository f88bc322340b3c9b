#include "dos/environment.h"

extern char** environ;

namespace dwv {

const char* const* EnvironmentBlock() {
  static const char* const kEmpty[] = {nullptr};
  return environ != nullptr ? environ : kEmpty;
}

}  // namespace dwv
