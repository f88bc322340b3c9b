#pragma once
// The names in a folder, hidden ones too, sorted: what a run left behind,
// compared as a whole. A folder that cannot be read has no names.

#include <dirent.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace dwv::testsupport {

inline std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dwv::testsupport
