#include "dos/environment.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "codepage/host_codepage.h"

extern char** environ;

namespace dwv {

const char* const* EnvironmentBlock() {
  // Built afresh whenever the host environment has changed since the last
  // call: setenv, putenv and unsetenv each change an entry's pointer or the
  // count, so an unchanged list of pointers to unchanged texts is the same
  // environment, and the conversion is not made again for every lookup.
  static std::vector<std::string> entries;
  static std::vector<const char*> block;
  static std::vector<const char*> hostEntries;
  static std::vector<std::string> hostTexts;
  std::size_t count = 0;
  bool same = !block.empty();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry, ++count) {
    same = same && count < hostEntries.size() && hostEntries[count] == *entry && hostTexts[count] == *entry;
  }
  if (same && count == hostEntries.size()) return block.data();
  entries.clear();
  block.clear();
  hostEntries.clear();
  hostTexts.clear();
  if (environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      entries.push_back(HostToCp437(*entry));
      hostEntries.push_back(*entry);
      hostTexts.emplace_back(*entry);
    }
  }
  block.reserve(entries.size() + 1);
  for (const std::string& entry : entries) block.push_back(entry.c_str());
  block.push_back(nullptr);
  return block.data();
}

long long WholeNumberSetting(const char* name, long long fallback, long long least, long long most) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= least && value <= most ? value : fallback;
}

long long SecondsSettingMs(const char* name, long long fallback, long long least) {
  return WholeNumberSetting(name, fallback, least, 31LL * 24 * 3600) * 1000;
}

}  // namespace dwv
