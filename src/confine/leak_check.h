#pragma once
// A sanitizer build's leak check at exit stops every thread of the process
// with ptrace from a helper task of its own. A confined command refuses
// ptrace, may not trace itself once it changed its ids, and a process that
// made a PID namespace starts that helper inside it, where its own threads
// cannot be seen: the check would wait for ever. Such a process skips it
// (the in-process tests still make it). Outside sanitizer builds this
// does nothing.

namespace dwv::cmd {

void SkipLeakCheckAtExit();

}  // namespace dwv::cmd
