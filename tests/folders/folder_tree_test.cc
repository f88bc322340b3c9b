// Removing a folder tree through handles: everything goes, links go as links
// and what they lead to stays, folders shut to their owner are opened up,
// listings longer than one read are followed, and a tree deeper than the cap
// is reported as left.
#include "folders/folder_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::Exists;
using dostest::ReadBytes;
using dostest::TempDir;
using dostest::WriteBytes;

int OpenFolder(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC); }

// A tree with files, nested folders, links to a folder and a file outside
// it, a dangling link and a folder whose mode shuts its owner out.
void FillTree(const std::string& root, const TempDir& outside) {
  ASSERT_EQ(::mkdir((root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/a/b").c_str(), 0755), 0);
  WriteBytes(root + "/top.txt", "top");
  WriteBytes(root + "/a/b/deep.txt", "deep");
  ASSERT_EQ(::symlink(outside.path.c_str(), (root + "/a/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "KEEP.TXT").c_str(), (root + "/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (root + "/a/b/dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/shut").c_str(), 0755), 0);
  WriteBytes(root + "/shut/inside.txt", "x");
  ASSERT_EQ(::chmod((root + "/shut").c_str(), 0), 0);
  // Enough long names that one listing read cannot hold them all.
  for (int i = 0; i < 200; ++i) WriteBytes(root + "/a/many-" + std::string(40, 'n') + std::to_string(i), "m");
}

void ExpectOutsideKept(const TempDir& outside) {
  EXPECT_EQ(ReadBytes(outside / "KEEP.TXT"), "keep");
  EXPECT_EQ(ReadBytes(outside / "sub/INNER.TXT"), "inner");
}

struct Outside {
  TempDir folder;
  Outside() {
    WriteBytes(folder / "KEEP.TXT", "keep");
    ::mkdir((folder / "sub").c_str(), 0755);
    WriteBytes(folder / "sub/INNER.TXT", "inner");
  }
};

TEST(FolderTree, ContentsGoThroughAnyHandleAndTheFolderStays) {
  for (const int flags : {O_RDONLY, O_PATH}) {
    SCOPED_TRACE(flags == O_PATH ? "O_PATH handle" : "O_RDONLY handle");
    Outside outside;
    TempDir root;
    FillTree(root.path, outside.folder);
    const int fd = OpenFolder(root.path, flags);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(RemoveFolderContents(fd));
    ::close(fd);
    EXPECT_TRUE(Exists(root.path));
    EXPECT_EQ(::rmdir(root.path.c_str()), 0) << "the folder is left empty";
    ExpectOutsideKept(outside.folder);
  }
}

TEST(FolderTree, NamedTreeGoesAndALinkIsRemovedAsALink) {
  Outside outside;
  TempDir parent;
  ASSERT_EQ(::mkdir((parent / "tree").c_str(), 0700), 0);
  FillTree(parent / "tree", outside.folder);
  ASSERT_EQ(::symlink(outside.folder.path.c_str(), (parent / "link").c_str()), 0);
  WriteBytes(parent / "file", "f");
  const int fd = OpenFolder(parent.path, O_PATH);
  ASSERT_GE(fd, 0);
  for (const char* name : {"tree", "link", "file", "never-there"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(RemoveFolderTree(fd, name));
    EXPECT_FALSE(Exists(parent / name));
  }
  ::close(fd);
  ExpectOutsideKept(outside.folder);
}

TEST(FolderTree, FoldersDeeperThanTheCapAreLeftAndReported) {
  TempDir parent;
  std::string path = parent / "tree";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  // kFolderTreeMaxDepth levels are walked, the tree's own folder the first;
  // the folder one level further down is not.
  for (int level = 0; level < kFolderTreeMaxDepth; ++level) {
    path += "/d";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  }
  WriteBytes(path + "/bottom.txt", "b");
  const int fd = OpenFolder(parent.path, O_PATH);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(RemoveFolderTree(fd, "tree"));
  EXPECT_TRUE(Exists(path + "/bottom.txt"));
  // One level less is within the cap and goes whole.
  ASSERT_EQ(::unlink((path + "/bottom.txt").c_str()), 0);
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  EXPECT_TRUE(RemoveFolderTree(fd, "tree"));
  EXPECT_FALSE(Exists(parent / "tree"));
  ::close(fd);
}

}  // namespace
}  // namespace dwv
