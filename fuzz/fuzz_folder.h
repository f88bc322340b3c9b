#pragma once
// The working folder of a fuzz target: a fresh one made with mkdtemp under
// $TMPDIR (or /tmp when that is unset or empty) and made current. The
// process aborts when it cannot be made, as a fuzz target has no other way
// to fail at start.

#include <unistd.h>

#include <cstdlib>
#include <string>

inline std::string EnterFuzzFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
  pattern += "/dwv-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) std::abort();
  return pattern;
}
