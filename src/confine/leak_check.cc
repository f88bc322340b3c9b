#include "confine/leak_check.h"

namespace dwv::cmd {

namespace {

bool gSkip = false;

}  // namespace

void SkipLeakCheckAtExit() { gSkip = true; }

}  // namespace dwv::cmd

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer asks this at exit.
extern "C" int __lsan_is_turned_off() { return dwv::cmd::gSkip ? 1 : 0; }
#endif
