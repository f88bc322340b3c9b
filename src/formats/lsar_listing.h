#pragma once
// The member list that `lsar -ja` prints (JSON), for choosing the members
// unar extracts by index: unar's own name matching extracts deleted ZOO
// entries too and cannot tell a link from a file.

#include <string>
#include <string_view>
#include <vector>

namespace dwv::cmd {

// One member as lsar describes it.
struct LsarEntry {
  long index = -1;
  std::string name;       // XADFileName, UTF-8
  bool plainFile = true;  // not a folder, link, hard link, resource fork
  bool encrypted = false;
  bool deleted = false;  // ZooIsDeleted
};

// Parses lsar's JSON listing; false when it is not one. An item without a
// file name or a whole, non-negative index (at most 2^31 - 1) is no entry.
bool ReadLsarListing(std::string_view json, std::vector<LsarEntry>& entries);

}  // namespace dwv::cmd
