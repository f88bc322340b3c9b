// Listing a folder through a handle: every name but "." and "..", a filter,
// handles of any kind, and a handle's own position left alone.
#include "folders/folder_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::TempDir;
using dostest::WriteBytes;

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderNames, ListsEveryNameOrTheKeptOnesThroughAnyHandle) {
  TempDir folder;
  WriteBytes(folder / "b.txt", "b");
  WriteBytes(folder / ".keep-a", "a");
  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("nowhere", (folder / ".keep-link").c_str()), 0);
  const auto keepDotKeep = [](std::string_view name) { return name.substr(0, 6) == ".keep-"; };
  for (const int flags : {O_RDONLY, O_PATH}) {
    SCOPED_TRACE(flags == O_PATH ? "O_PATH handle" : "O_RDONLY handle");
    const int fd = ::open(folder.path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Sorted(FolderNames(fd)), (std::vector<std::string>{".keep-a", ".keep-link", "b.txt", "sub"}));
    EXPECT_EQ(Sorted(FolderNames(fd, keepDotKeep)), (std::vector<std::string>{".keep-a", ".keep-link"}));
    // Listed twice through the same handle: nothing is used up.
    EXPECT_EQ(FolderNames(fd).size(), 4u);
    ::close(fd);
  }
  const int fd = ::open((folder / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(FolderNames(fd).empty());
  {
    const UniqueDir listing = OpenFolderListing(fd);
    ASSERT_NE(listing, nullptr);
  }
  EXPECT_GE(::fcntl(fd, F_GETFD), 0) << "the caller's handle stays open";
  ::close(fd);
}

}  // namespace
}  // namespace dwv
