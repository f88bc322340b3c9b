#pragma once
// Helpers for the DOS file system tests: the temporary folder, files with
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
#include <utility>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace dwv::dostest {

using testsupport::TempDir;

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
