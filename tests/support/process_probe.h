#pragma once
// Finding a stand-in tool by its command line. Archiver commands run
// confined to their own folder, so a stand-in cannot leave its pid in a file
// of the test's; it runs `sleep` for a time no other process on the machine
// asks for, and the test finds that process in /proc.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dwv::testsupport {

// About ten minutes, spelled so that no other sleep on the machine (another
// test process included) has the same argument.
inline std::string UniqueSleepSeconds() {
  static std::atomic<int> next{0};
  return "600.0" + std::to_string(::getpid()) + std::to_string(next++);
}

// The pid of a process whose arguments are exactly `args`, or 0 (a zombie
// has no arguments left and is not found).
inline int ProcessWithCommandLine(const std::vector<std::string>& args) {
  std::string wanted;
  for (const std::string& arg : args) wanted += arg + '\0';
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline == wanted) return std::stoi(name);
  }
  return 0;
}

}  // namespace dwv::testsupport
