/*
 * Builds a uniquely named folder under the base path and keeps its name in the public `path`,
 * which the destructor reads again to know what to remove.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "folders/folder_tree.h"

namespace dwv::testsupport {

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  std::string dir = (base != nullptr && *base != '\0') ? base : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

TempDir::TempDir() {
  std::string pattern = TempBase() + "/DWXXXXXX";
  // mkdtemp overwrites the six X's in place, so `pattern` names the real folder only after this
  // succeeds.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path = pattern;
}

TempDir::~TempDir() {
  // Clearing `path` beforehand leaves the folder in place.
  if (!path.empty()) RemoveFolderTree(AT_FDCWD, path.c_str());
}

}  // namespace dwv::testsupport
