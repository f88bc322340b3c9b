/*
 * Puts COMSPEC into the process environment: the executable's path leads to the interpreter beside
 * it, whose path is kept whole or split into a mapped folder and a short drive path.
 */
#include "dos/dos_comspec.h"

#include <unistd.h>

#include <cstdlib>

#include "server/interpreter_beside.h"

namespace dwv {

bool ComspecFor(const std::string& hostPath, ComspecSupply& supply) {
  supply = ComspecSupply{};
  if (hostPath.size() <= kDosMaxProgramPath) {
    supply.comspec = hostPath;
    return true;
  }
  const std::size_t slash = hostPath.rfind('/');
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    std::string variable = "DWV_DRIVE_";
    variable.push_back(letter);
    // A variable set to an empty string still takes its letter.
    if (std::getenv(variable.c_str()) != nullptr) continue;
    supply.driveVariable = variable;
    // With the only slash at position 0 the cut would give an empty folder, so the root is named
    // outright.
    supply.driveFolder = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    supply.comspec.push_back(letter);
    supply.comspec.append(":\\").append(hostPath, slash + 1);
    return true;
  }
  return false;
}

namespace {

// An empty COMSPEC names no program: it counts as unset.
bool ComspecSet() {
  const char* value = std::getenv("COMSPEC");
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DosSupplyComspecFor(std::string_view exePath) {
  if (ComspecSet()) return true;
  const std::string interpreter = InterpreterBeside(exePath);
  if (interpreter.empty()) return false;
  ComspecSupply supply;
  if (!ComspecFor(interpreter, supply)) return false;
  if (!supply.driveVariable.empty()) ::setenv(supply.driveVariable.c_str(), supply.driveFolder.c_str(), 1);
  // Overwriting matters: an empty COMSPEC gets this far and would otherwise stay.
  return ::setenv("COMSPEC", supply.comspec.c_str(), 1) == 0;
}

bool DosSupplyComspec() {
  if (ComspecSet()) return true;
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink does not report a cut, so a result filling all 4096 bytes is refused as possibly
  // truncated.
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return false;
  exe.resize(static_cast<std::size_t>(n));
  return DosSupplyComspecFor(exe);
}

}  // namespace dwv
