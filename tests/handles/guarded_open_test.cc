// Opening a path the way the kernel's link protections would have it,
// whatever fs.protected_symlinks and fs.protected_hardlinks say: a link of a
// stranger in a sticky world-writable folder is not followed (as the last
// name or on the way), a file of two names there is not opened, and
// everything else opens as open(2) would. The cases with links of other
// owners need root (lchown); the test skips them otherwise.
#include "handles/guarded_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::CwdGuard;
using dostest::ReadBytes;
using dostest::TempDir;
using dostest::WriteBytes;

constexpr uid_t kStranger = 65534;
constexpr uid_t kThirdUser = 65533;
const std::string kSecret = "root only\n";

// A root-only file and a folder holding a file of the same name, outside
// the shared folder.
struct Victims {
  TempDir tmp;
  std::string file = tmp / "victim";
  std::string folder = tmp / "victims";
  Victims() {
    WriteBytes(file, kSecret);
    ::chmod(file.c_str(), 0600);
    ::mkdir(folder.c_str(), 0700);
    WriteBytes(folder + "/LOG", kSecret);
    ::chmod((folder + "/LOG").c_str(), 0600);
  }
};

bool AppendThrough(const std::string& path, GuardedFile& opened) {
  opened = OpenGuarded(path, O_WRONLY | O_APPEND);
  if (!opened.fd) return false;
  return ::write(opened.fd.Get(), "appended\n", 9) == 9;
}

// Who owns the shared folder and the link in it, and whether the kernel's
// rule lets the run (root) follow it: only a link of the folder's owner or
// of the run's own user in a folder that is both sticky and world-writable.
TEST(GuardedOpen, FollowsALinkInASharedFolderOnlyWhenTheKernelsRuleWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other owners need root";
  const struct {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  } cases[] = {
      {"a stranger's link in a sticky world-writable folder of root", 01777, 0, kStranger, false},
      {"a third user's link in another user's sticky world-writable folder", 01777, kStranger, kThirdUser, false},
      {"the folder owner's link", 01777, kStranger, kStranger, true},
      {"the run's own link", 01777, kStranger, 0, true},
      {"a stranger's link in a world-writable folder without the sticky bit", 0777, 0, kStranger, true},
      {"a stranger's link in a sticky folder only its owner writes", 01755, 0, kStranger, true},
  };
  for (const auto& c : cases) {
    // The link as the last name (an absolute target) and on the way (a
    // relative one to a folder).
    for (const bool onTheWay : {false, true}) {
      Victims victims;
      TempDir shared;
      ::chown(shared.path.c_str(), c.folderOwner, c.folderOwner);
      ::chmod(shared.path.c_str(), c.folderMode);
      const std::string link = shared / (onTheWay ? "sub" : "LOG");
      ASSERT_EQ(::symlink(onTheWay ? ("../" + victims.tmp.path.substr(victims.tmp.path.rfind('/') + 1) + "/victims").c_str()
                                   : victims.file.c_str(),
                          link.c_str()),
                0);
      ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
      const std::string path = onTheWay ? shared / "sub/LOG" : link;
      const std::string target = onTheWay ? victims.folder + "/LOG" : victims.file;
      const std::string where = std::string(c.what) + (onTheWay ? ", on the way" : ", the last name");
      GuardedFile opened;
      const bool written = AppendThrough(path, opened);
      EXPECT_EQ(written, c.followed) << where;
      if (c.followed) {
        EXPECT_EQ(ReadBytes(target), kSecret + "appended\n") << where;
      } else {
        EXPECT_EQ(opened.fault, GuardFault::kPlantedLink) << where;
        EXPECT_EQ(opened.error, EACCES) << where;
        EXPECT_EQ(ReadBytes(target), kSecret) << where;
      }
    }
  }
}

// A file of two names in a sticky world-writable folder is not opened, for
// reading or writing, and a truncating open leaves it whole; elsewhere, or
// with one name, it opens.
TEST(GuardedOpen, OpensNoFileOfTwoNamesInASharedFolder) {
  const struct {
    const char* what;
    mode_t folderMode;
    bool secondName;
    bool opens;
  } cases[] = {
      {"a hard link in a sticky world-writable folder", 01777, true, false},
      {"a hard link in a world-writable folder without the sticky bit", 0777, true, true},
      {"a file of one name in a sticky world-writable folder", 01777, false, true},
  };
  for (const auto& c : cases) {
    for (const int flags : {O_RDONLY, O_WRONLY | O_TRUNC, O_RDWR | O_APPEND}) {
      Victims victims;
      TempDir shared;
      ::chmod(shared.path.c_str(), c.folderMode);
      const std::string name = shared / "FILES.LST";
      if (c.secondName) {
        ASSERT_EQ(::link(victims.file.c_str(), name.c_str()), 0);
      } else {
        WriteBytes(name, kSecret);
      }
      const GuardedFile opened = OpenGuarded(name, flags);
      EXPECT_EQ(opened.fd.Valid(), c.opens) << c.what << ", flags " << flags;
      if (!c.opens) {
        EXPECT_EQ(opened.fault, GuardFault::kSharedHardLink) << c.what;
        EXPECT_EQ(opened.error, EACCES) << c.what;
        EXPECT_EQ(ReadBytes(victims.file), kSecret) << c.what << ", flags " << flags;
      } else if ((flags & O_TRUNC) != 0) {
        EXPECT_EQ(ReadBytes(name), "") << c.what;
      }
    }
  }
}

// Outside shared folders it is open(2): relative paths and "..", links
// followed, a file made, the errors open gives, O_NOFOLLOW and
// O_CREAT|O_EXCL on a link, and a loop of links.
TEST(GuardedOpen, IsOpenAnywhereElse) {
  TempDir t;
  ::mkdir((t / "a").c_str(), 0755);
  ::mkdir((t / "a/b").c_str(), 0755);
  WriteBytes(t / "a/b/FILE", "file\n");
  ::symlink("b", (t / "a/tob").c_str());
  ::symlink((t / "a/b/FILE").c_str(), (t / "abs").c_str());
  ::symlink("loop2", (t / "loop1").c_str());
  ::symlink("loop1", (t / "loop2").c_str());
  CwdGuard cwd;
  ASSERT_EQ(::chdir((t / "a/b").c_str()), 0);

  const struct {
    std::string path;
    int flags;
    int error;  // 0: opens
  } cases[] = {
      {"FILE", O_RDONLY, 0},
      {"../b/./FILE", O_RDONLY, 0},
      {t / "a/tob/FILE", O_RDONLY, 0},
      {t / "abs", O_RDONLY, 0},
      {"../../abs", O_RDONLY, 0},
      {t / "a/tob/", O_RDONLY, 0},
      {"/", O_RDONLY, 0},
      {"NEW", O_WRONLY | O_CREAT, 0},
      {"MISSING", O_RDONLY, ENOENT},
      {"NOFOLDER/FILE", O_RDONLY, ENOENT},
      {"FILE/INNER", O_RDONLY, ENOTDIR},
      {t / "abs", O_RDONLY | O_NOFOLLOW, ELOOP},
      {t / "abs", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {t / "loop1", O_RDONLY, ELOOP},
      {"", O_RDONLY, ENOENT},
  };
  for (const auto& c : cases) {
    const GuardedFile opened = OpenGuarded(c.path, c.flags, 0644);
    if (c.error == 0) {
      EXPECT_TRUE(opened.fd.Valid()) << c.path << ": " << opened.error;
      EXPECT_EQ(opened.fault, GuardFault::kNone) << c.path;
    } else {
      EXPECT_FALSE(opened.fd.Valid()) << c.path;
      EXPECT_EQ(opened.fault, GuardFault::kSystem) << c.path;
      EXPECT_EQ(opened.error, c.error) << c.path;
    }
  }
  struct stat made {};
  ASSERT_EQ(::stat((t / "a/b/NEW").c_str(), &made), 0);
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_EQ(ReadBytes(t / "a/b/FILE"), "file\n");
  const GuardedFile descriptor = OpenGuarded("FILE", O_RDONLY);
  ASSERT_TRUE(descriptor.fd.Valid());
  EXPECT_NE(::fcntl(descriptor.fd.Get(), F_GETFD) & FD_CLOEXEC, 0) << "close-on-exec";
}

}  // namespace
}  // namespace dwv
