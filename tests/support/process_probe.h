#pragma once
// Finding a stand-in tool by its command line. Archiver commands run
// confined to their own folder, so a stand-in cannot leave its pid in a file
// of the test's; it runs `sleep` for a time no other process on the machine
// asks for, and the test finds that process in /proc.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace dwv::testsupport {

// A file of /proc, read whole with plain reads: empty when the process is
// gone, also when it goes while the file is read (a C++ stream throws then).
inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The state letter of process `pid` (R, S, T, Z, ...), or '\0' when it is
// gone.
inline char ProcessStateOf(int pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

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
    if (ReadProcFile(it->path() / "cmdline") == wanted) return std::stoi(name);
  }
  return 0;
}

}  // namespace dwv::testsupport
