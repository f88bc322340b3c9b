// Descriptors close themselves: whatever way a service that opens
// something ends (refused, failed, done, or its owner gone), it leaves no
// descriptor open but the one it hands back.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "dos/dos_error.h"
#include "dos/dos_file.h"
#include "dos/dos_search.h"
#include "dos/dos_test_folder.h"
#include "folders/folder_names.h"
#include "folders/folder_tree.h"
#include "folders/scratch_folder.h"

namespace dwv {
namespace {

using dostest::EnvGuard;
using dostest::TempDir;
using dostest::WriteBytes;

// How many descriptors the process holds (the listing of /proc/self/fd
// holds one of its own either way).
int OpenDescriptors() {
  int count = 0;
  DIR* listing = ::opendir("/proc/self/fd");
  // The -1 is caught by the check that the count before each case is above zero; otherwise two
  // failed listings would compare as equal.
  if (listing == nullptr) return -1;
  while (const dirent* entry = ::readdir(listing)) {
    // Skips "." and ".."; the other entries are named by descriptor number.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(listing);
  return count;
}

// Drive T: with a file, a read-only file, one locked by another writer, a
// folder, a FIFO, a folder that holds what no run leaves and a tree.
struct Area {
  // Has to stay ahead of drive, whose initializer reads folder.path: members are built in the
  // order they're declared and destroyed in reverse.
  TempDir folder;
  EnvGuard drive{"DWV_DRIVE_T", folder.path};
  int lockHolder = -1;
  int start = -1;
  Area() {
    WriteBytes(folder / "plain.txt", "plain");
    WriteBytes(folder / "locked.txt", "locked");
    ::chmod((folder / "locked.txt").c_str(), 0444);
    WriteBytes(folder / "busy.txt", "busy");
    // A flock lock belongs to the open file description, so another open of busy.txt conflicts
    // with it even inside this process. The lock lasts only while this descriptor is open, which
    // is why it's kept until the destructor.
    lockHolder = ::open((folder / "busy.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(lockHolder, LOCK_EX);
    ::mkdir((folder / "sub").c_str(), 0755);
    ::mkfifo((folder / "pipe.ff").c_str(), 0644);
    ::mkdir((folder / "dwvtemp").c_str(), 0755);
    WriteBytes(folder / "dwvtemp/STRAY.TMP", "x");
    ::mkdir((folder / "tree").c_str(), 0755);
    ::mkdir((folder / "tree/a").c_str(), 0755);
    ::mkdir((folder / "tree/a/b").c_str(), 0500);
    ::symlink((folder / "plain.txt").c_str(), (folder / "tree/a/link").c_str());
    // An O_PATH descriptor serves as a base for paths but can't be read as a directory, so a
    // service listing this folder has to open a descriptor of its own, one more that could be left
    // behind.
    start = ::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  // The body runs before the members are destroyed, so both descriptors are closed and the lock is
  // gone before folder and drive end.
  ~Area() {
    ::close(lockHolder);
    ::close(start);
  }
};

// DosCreate and DosOpen, closing what they hand back.
std::uint16_t Create(const char* path) {
  // Only a handle given back with kDosOk is closed here. After a refusal nothing is closed, so a
  // descriptor the service kept open shows up in the test's count.
  DosHandle handle = -1;
  const std::uint16_t result = DosCreate(path, handle);
  if (result == kDosOk) {
    EXPECT_EQ(DosClose(handle), kDosOk) << path;
  }
  return result;
}

std::uint16_t Open(const char* path, DosOpenMode mode, bool noFollow = false) {
  DosHandle handle = -1;
  const std::uint16_t result = DosOpen(path, mode, handle, noFollow);
  if (result == kDosOk) {
    EXPECT_EQ(DosClose(handle), kDosOk) << path;
  }
  return result;
}

// The parent is a.start and the name is relative to it. The fault detail is dropped, as the cases
// look only at the result code.
std::uint16_t MakeScratch(const Area& a, const char* name, ScratchFolder& scratch) {
  ScratchFault fault = ScratchFault::kNone;
  return ScratchMake(a.start, name, scratch, fault);
}

// A search or a scratch folder started and then dropped by its owner.
std::uint16_t FindFirstAndDrop(const char* pattern) {
  // The search is destroyed on return with no call to end it. With T:\*.TXT three files match and
  // one has been taken, so its destructor has to let go of a listing still in use.
  DosSearch search;
  return DosFindFirst(pattern, kAttrArchive, search);
}

std::uint16_t MakeScratchAndDrop(const Area& a, const char* name) {
  // Goes out of scope without ScratchRemove, so its destructor alone has to close what ScratchMake
  // opened.
  ScratchFolder scratch;
  return MakeScratch(a, name, scratch);
}

TEST(Descriptors, NoWayOutOfAServiceLeavesOneOpen) {
  // Each act gets the Area as a parameter because the loop builds a new one for every case; the
  // table itself holds no folder.
  struct Case {
    const char* what;
    std::function<void(Area&)> act;
  };
  const Case cases[] = {
      {"creating over a read-only file", [](Area&) { EXPECT_EQ(Create("T:\\LOCKED.TXT"), kDosAccessDenied); }},
      {"creating over a file another writer holds",
       [](Area&) { EXPECT_EQ(Create("T:\\BUSY.TXT"), kDosAccessDenied); }},
      {"opening a folder", [](Area&) { EXPECT_EQ(Open("T:\\SUB", DosOpenMode::kRead), kDosAccessDenied); }},
      {"opening a FIFO that may not be followed",
       [](Area&) { EXPECT_EQ(Open("T:\\PIPE.FF", DosOpenMode::kRead, true), kDosAccessDenied); }},
      {"opening a read-only file for writing",
       [](Area&) { EXPECT_EQ(Open("T:\\LOCKED.TXT", DosOpenMode::kWrite), kDosAccessDenied); }},
      {"opening and closing a file", [](Area&) { EXPECT_EQ(Open("T:\\PLAIN.TXT", DosOpenMode::kRead), kDosOk); }},
      {"a search run to its end",
       [](Area&) {
         DosSearch search;
         search.reportSkipped = true;
         int found = 0;
         for (std::uint16_t r = DosFindFirst("T:\\*.*", kAttrArchive, search); r == kDosOk;
              r = DosFindNext(search))
           ++found;
         // The three are PLAIN.TXT, LOCKED.TXT and BUSY.TXT; the folders and the FIFO aren't
         // given. The loop stops on any result but kDosOk, so this count also catches a search
         // that ended early.
         EXPECT_EQ(found, 3);
       }},
      {"a search left half-way", [](Area&) { EXPECT_EQ(FindFirstAndDrop("T:\\*.TXT"), kDosOk); }},
      {"a search of a missing folder",
       [](Area&) { EXPECT_EQ(FindFirstAndDrop("T:\\NOSUCH\\*.*"), kDosPathNotFound); }},
      {"a scratch folder already there", [](Area& a) { EXPECT_NE(MakeScratchAndDrop(a, "DWVTEMP"), kDosOk); }},
      {"a scratch folder made and removed",
       [](Area& a) {
         ScratchFolder scratch;
         ASSERT_EQ(MakeScratch(a, "NEWTEMP", scratch), kDosOk);
         EXPECT_EQ(ScratchRemove(a.start, scratch), kDosOk);
       }},
      {"a scratch folder made and dropped", [](Area& a) { EXPECT_EQ(MakeScratchAndDrop(a, "NEWTEMP"), kDosOk); }},
      {"a foreign scratch folder looked at and not removed",
       [](Area& a) {
         std::string detail;
         // STRAY.TMP, put there by Area, is what makes the folder foreign, and the removal has to
         // refuse for the same reason.
         EXPECT_EQ(ScratchInspect(a.start, "DWVTEMP", detail), LeftScratch::kForeign);
         EXPECT_NE(ScratchRemoveLeft(a.start, "DWVTEMP"), kDosOk);
       }},
      {"a folder listed",
       [](Area& a) {
         // Seven entries: plain.txt, locked.txt, busy.txt, sub, pipe.ff, dwvtemp and tree. Adding
         // an entry to the top of Area changes this number.
         EXPECT_EQ(FolderNames(a.start).size(), 7u);
         // The listing isn't kept, so its descriptor has to be closed by the end of the statement
         // or the final count is one too high.
         EXPECT_NE(OpenFolderListing(a.start), nullptr);
       }},
      {"a tree removed",
       [](Area& a) { EXPECT_TRUE(RemoveFolderTree(a.start, "tree")); }},
  };
  for (const Case& c : cases) {
    // A new folder for each case lets one make NEWTEMP or remove the tree without upsetting the
    // next.
    Area area;
    // Counted after Area has opened its two descriptors and compared while it's still alive, so
    // they're in both numbers and only what act left open makes a difference.
    const int before = OpenDescriptors();
    ASSERT_GT(before, 0);
    c.act(area);
    EXPECT_EQ(OpenDescriptors(), before) << c.what;
  }
}

}  // namespace
}  // namespace dwv
