#pragma once
// The tests' temporary folder: a fresh folder made with mkdtemp under
// $TMPDIR (or /tmp), removed with all it holds when the test ends.

#include <string>
#include <string_view>

namespace dwv::testsupport {

// $TMPDIR without trailing slashes, or /tmp when it is unset or empty.
std::string TempBase();

// Its name is an 8.3 name ("DW" + 6 characters) so that a DOS program can
// name the path. Removal never follows a symlink and first makes folders
// that cannot be entered or changed writable again. When no folder can be
// made the constructor throws, so the test fails at once and never goes on
// with an empty path, which would name the root.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` in the folder.
  std::string operator/(std::string_view name) const { return path + "/" + std::string(name); }
};

}  // namespace dwv::testsupport
