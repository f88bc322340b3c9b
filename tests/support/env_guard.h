#pragma once
// Sets (or with nullopt unsets) one environment variable of the test process
// and puts the old state back when the guard ends.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace dwv::testsupport {

struct EnvGuard {
  std::string name;
  std::optional<std::string> saved;
  EnvGuard(std::string variable, std::optional<std::string> value) : name(std::move(variable)) {
    if (const char* old = std::getenv(name.c_str())) saved = old;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  EnvGuard(std::string variable, const char* value)
      : EnvGuard(std::move(variable), value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
  ~EnvGuard() {
    if (saved) {
      ::setenv(name.c_str(), saved->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
};

}  // namespace dwv::testsupport
