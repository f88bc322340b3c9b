#include "dos/environment.h"

#include <string>
#include <vector>

#include "codepage/host_codepage.h"

extern char** environ;

namespace dwv {

const char* const* EnvironmentBlock() {
  // Built afresh on every call, so a variable set since is seen; the few
  // lookups of a run make that cheap enough.
  static std::vector<std::string> entries;
  static std::vector<const char*> block;
  entries.clear();
  block.clear();
  if (environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.push_back(HostToCp437(*entry));
  }
  block.reserve(entries.size() + 1);
  for (const std::string& entry : entries) block.push_back(entry.c_str());
  block.push_back(nullptr);
  return block.data();
}

}  // namespace dwv
