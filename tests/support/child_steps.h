#pragma once
// Steps run in a child of the test process, reported by name: the child
// names the first step that did not hold, and the test's failure message
// reads that name instead of a bare exit code.

#include <functional>
#include <string>

namespace dwv::testsupport {

// Forks a child that runs `steps` and ends; `steps` returns "" when every
// step held, else the name of the first that did not. Waits at most
// `timeoutMs` for the child (one still running then is killed). Returns ""
// when the child named no step and ended with status 0; else the step it
// named, or how it ended without naming one (a crash, an early exit, the
// time limit).
std::string StepsInChild(const std::function<std::string()>& steps, int timeoutMs = 30000);

}  // namespace dwv::testsupport
