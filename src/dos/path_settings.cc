#include "dos/path_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_comspec.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "codepage/host_codepage.h"

extern char** environ;

namespace dwv {

namespace {

bool IsHostPathSetting(std::string_view name) {
  if (name == "DWV_RUN_LOG" || name == "DWV_SCREEN_DUMP") return true;
  return name.size() == 11 && name.substr(0, 10) == "DWV_DRIVE_" && name[10] >= 'A' && name[10] <= 'Z';
}

std::string Absolute(const std::string& start, const std::string& relative) {
  return start == "/" ? "/" + relative : start + "/" + relative;
}

// A DOS path without drive or leading separator counts from the current
// directory.
bool IsRelativeDosPath(std::string_view path) {
  if (path.empty() || path[0] == '\\' || path[0] == '/') return false;
  return !(path.size() >= 2 && path[1] == ':');
}

void SettleComspec(const std::string& start) {
  const char* value = std::getenv("COMSPEC");
  if (value == nullptr || !IsRelativeDosPath(value)) return;
  std::string host;
  if (DosResolvePath(HostToCp437(value), host) != kDosOk) return;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // told as it stands
  ComspecSupply supply;
  if (!ComspecFor(Absolute(start, host), supply)) return;
  if (!supply.driveVariable.empty()) ::setenv(supply.driveVariable.c_str(), supply.driveFolder.c_str(), 1);
  // Kept only when the new name leads to the same program (a folder on the
  // way whose name DOS cannot spell would not).
  std::string again;
  struct stat now {};
  if (DosResolvePath(HostToCp437(supply.comspec), again) == kDosOk && ::stat(again.c_str(), &now) == 0 &&
      now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
    ::setenv("COMSPEC", supply.comspec.c_str(), 1);
  } else if (!supply.driveVariable.empty()) {
    ::unsetenv(supply.driveVariable.c_str());
  }
}

}  // namespace

void DosSettlePathSettings() {
  std::string start;
  if (DosGetCurrentDir(start) != kDosOk) return;
  // Collected first: setenv may move the environment.
  std::vector<std::pair<std::string, std::string>> settled;
  if (environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::size_t equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view name = text.substr(0, equals);
      const std::string value(text.substr(equals + 1));
      if (!IsHostPathSetting(name) || value.empty() || value[0] == '/') continue;
      settled.emplace_back(std::string(name), Absolute(start, value));
    }
  }
  // The drives first, so that a COMSPEC on a drive with a relative folder is
  // looked at through the absolute one.
  for (const auto& [name, value] : settled) ::setenv(name.c_str(), value.c_str(), 1);
  SettleComspec(start);
}

ComspecState DosCheckComspec() {
  const char* value = std::getenv("COMSPEC");
  if (value == nullptr || *value == '\0') return ComspecState::kUnset;
  std::string host;
  if (DosResolvePath(HostToCp437(value), host) != kDosOk) return ComspecState::kMissing;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return ComspecState::kMissing;
  if (!S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0) return ComspecState::kNotProgram;
  return ComspecState::kProgram;
}

}  // namespace dwv
