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
using dostest::TestFolder;
using dostest::WriteBytes;

// How many descriptors the process holds (the listing of /proc/self/fd
// holds one of its own either way).
int OpenDescriptors() {
  int count = 0;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return -1;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(listing);
  return count;
}

// Drive T: with a file, a read-only file, one locked by another writer, a
// folder, a FIFO, a folder that holds what no run leaves and a tree.
struct Area {
  TestFolder folder;
  EnvGuard drive{"DWV_DRIVE_T", folder.path};
  int lockHolder = -1;
  int start = -1;
  Area() {
    WriteBytes(folder / "plain.txt", "plain");
    WriteBytes(folder / "locked.txt", "locked");
    ::chmod((folder / "locked.txt").c_str(), 0444);
    WriteBytes(folder / "busy.txt", "busy");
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
    start = ::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~Area() {
    ::close(lockHolder);
    ::close(start);
  }
};

TEST(Descriptors, NoWayOutOfAServiceLeavesOneOpen) {
  struct Case {
    const char* what;
    std::function<void(Area&)> act;
  };
  const Case cases[] = {
      {"creating over a read-only file",
       [](Area&) {
         DosHandle handle = -1;
         EXPECT_EQ(DosCreate("T:\\LOCKED.TXT", handle), kDosAccessDenied);
       }},
      {"creating over a file another writer holds",
       [](Area&) {
         DosHandle handle = -1;
         EXPECT_EQ(DosCreate("T:\\BUSY.TXT", handle), kDosAccessDenied);
       }},
      {"opening a folder",
       [](Area&) {
         DosHandle handle = -1;
         EXPECT_EQ(DosOpen("T:\\SUB", DosOpenMode::kRead, handle), kDosAccessDenied);
       }},
      {"opening a FIFO that may not be followed",
       [](Area&) {
         DosHandle handle = -1;
         EXPECT_EQ(DosOpen("T:\\PIPE.FF", DosOpenMode::kRead, handle, true), kDosAccessDenied);
       }},
      {"opening a read-only file for writing",
       [](Area&) {
         DosHandle handle = -1;
         EXPECT_EQ(DosOpen("T:\\LOCKED.TXT", DosOpenMode::kWrite, handle), kDosAccessDenied);
       }},
      {"opening and closing a file",
       [](Area&) {
         DosHandle handle = -1;
         ASSERT_EQ(DosOpen("T:\\PLAIN.TXT", DosOpenMode::kRead, handle), kDosOk);
         EXPECT_EQ(DosClose(handle), kDosOk);
       }},
      {"a search run to its end",
       [](Area&) {
         DosSearch search;
         search.reportSkipped = true;
         int found = 0;
         for (std::uint16_t r = DosFindFirst("T:\\*.*", kAttrArchive, search); r == kDosOk;
              r = DosFindNext(search))
           ++found;
         EXPECT_EQ(found, 3);
       }},
      {"a search left half-way",
       [](Area&) {
         DosSearch search;
         EXPECT_EQ(DosFindFirst("T:\\*.TXT", kAttrArchive, search), kDosOk);
       }},
      {"a search of a missing folder",
       [](Area&) {
         DosSearch search;
         EXPECT_EQ(DosFindFirst("T:\\NOSUCH\\*.*", kAttrArchive, search), kDosPathNotFound);
       }},
      {"a scratch folder already there",
       [](Area& a) {
         ScratchFolder scratch;
         ScratchFault fault = ScratchFault::kNone;
         EXPECT_NE(ScratchMake(a.start, "DWVTEMP", scratch, fault), kDosOk);
       }},
      {"a scratch folder made and removed",
       [](Area& a) {
         ScratchFolder scratch;
         ScratchFault fault = ScratchFault::kNone;
         ASSERT_EQ(ScratchMake(a.start, "NEWTEMP", scratch, fault), kDosOk);
         EXPECT_EQ(ScratchRemove(a.start, scratch), kDosOk);
       }},
      {"a scratch folder made and dropped",
       [](Area& a) {
         ScratchFolder scratch;
         ScratchFault fault = ScratchFault::kNone;
         ASSERT_EQ(ScratchMake(a.start, "NEWTEMP", scratch, fault), kDosOk);
       }},
      {"a foreign scratch folder looked at and not removed",
       [](Area& a) {
         std::string detail;
         EXPECT_EQ(ScratchInspect(a.start, "DWVTEMP", detail), LeftScratch::kForeign);
         EXPECT_NE(ScratchRemoveLeft(a.start, "DWVTEMP"), kDosOk);
       }},
      {"a folder listed",
       [](Area& a) {
         EXPECT_EQ(FolderNames(a.start).size(), 7u);
         EXPECT_NE(OpenFolderListing(a.start), nullptr);
       }},
      {"a tree removed",
       [](Area& a) { EXPECT_TRUE(RemoveFolderTree(a.start, "tree")); }},
  };
  for (const Case& c : cases) {
    Area area;
    const int before = OpenDescriptors();
    ASSERT_GT(before, 0);
    c.act(area);
    EXPECT_EQ(OpenDescriptors(), before) << c.what;
  }
}

}  // namespace
}  // namespace dwv
