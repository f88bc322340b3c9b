#pragma once
// Helpers for the DOS file system tests: a real temporary folder, files with
// given bytes, and guards that put back the current directory and drive
// variables a test changes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "support/env_guard.h"

namespace dwv::dostest {

// A fresh folder under the system's temporary directory, removed with all it
// holds (symlinks are removed, never followed) when the test ends. When no
// folder can be made the test fails at once (the exception ends it), so no
// test ever goes on with an empty path, which would name the root.
struct TestFolder {
  std::string path;
  TestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dwv-dosfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path = pattern;
  }
  ~TestFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  std::string operator/(std::string_view name) const { return path + "/" + std::string(name); }
};

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Restores the current directory.
struct CwdGuard {
  std::string saved = std::filesystem::current_path().string();
  ~CwdGuard() {
    if (::chdir(saved.c_str()) != 0) std::abort();
  }
};

using testsupport::EnvGuard;

}  // namespace dwv::dostest
