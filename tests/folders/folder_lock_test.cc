// The lock runs of one starting folder take turns by: a lock file of this
// user's own, not the folder, so a lock on the folder itself holds no run;
// who holds it; the lock folder and lock file it refuses; the wait's bound.
// Every lock is taken in a child (a process keeps the lock it takes), in a
// lock folder inside the test's own folder.
#include "folders/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dos/dos_test_folder.h"
#include "support/bounded_wait.h"
#include "support/lock_holder.h"
#include "support/sorted_names.h"

namespace dwv {
namespace {

using dostest::EnvGuard;
using dostest::Exists;
using dostest::TempDir;
using dostest::WriteBytes;
using testsupport::LockHolder;
using testsupport::WaitBounded;

int OpenStart(const std::string& path) { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::string OwnUserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

// Runs `body` in a child and gives its exit status (-2: it had to be killed).
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  return child < 0 ? -1 : testsupport::WaitBounded(child, 20000);
}

std::vector<std::string> Names(const std::string& folder) { return testsupport::SortedNames(folder); }

// While one run holds the lock another finds it busy and is told that
// run's pid and user, even though the test itself holds flock on the
// starting folder all along; once the holder lets go (and removes its lock
// file) the next run takes it. The starting folder gets no lock file.
TEST(FolderLock, IsBusyWhileAnotherRunHoldsItTellingWhoAndTakenAfter) {
  TempDir start;
  TempDir locks;
  const int folderFd = ::open(start.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(folderFd, LOCK_EX | LOCK_NB), 0);

  LockHolder first;
  ASSERT_TRUE(first.HoldFolderLock(start.path, locks.path, "own"));
  ASSERT_EQ(Names(locks / "own").size(), 1u);
  const pid_t holderPid = first.Pid();
  const std::string user = OwnUserName();
  EXPECT_EQ(InChild([&] {
              SetFolderLockPlace(locks.path, "own");
              FolderLockHolder holder;
              int code = 0;
              if (TryLockFolder(OpenStart(start.path), &holder) != FolderLockResult::kBusy) code |= 1;
              if (holder.pid != holderPid) code |= 2;
              if (holder.user != user) code |= 4;
              return code;
            }),
            0)
      << "1: not busy, 2: not the holder's pid, 4: not its user";

  EXPECT_EQ(first.Release(), 0);
  EXPECT_TRUE(Names(locks / "own").empty()) << "the holder removes its lock file";
  EXPECT_EQ(InChild([&] {
              SetFolderLockPlace(locks.path, "own");
              int code = TryLockFolder(OpenStart(start.path)) == FolderLockResult::kTaken ? 0 : 1;
              if (Names(locks / "own").size() != 1) code |= 2;
              UnlockFolder();
              if (!Names(locks / "own").empty()) code |= 4;
              return code;
            }),
            0)
      << "1: not taken, 2: no lock file, 4: the lock file is left";

  // A run that was killed leaves its lock file, held by no one: the next
  // run takes it.
  LockHolder killed;
  ASSERT_TRUE(killed.HoldFolderLock(start.path, locks.path, "own"));
  ::kill(killed.Pid(), SIGKILL);
  EXPECT_EQ(killed.Release(), 128 + SIGKILL);
  EXPECT_EQ(Names(locks / "own").size(), 1u);
  EXPECT_EQ(InChild([&] {
              SetFolderLockPlace(locks.path, "own");
              return static_cast<int>(TryLockFolder(OpenStart(start.path)));
            }),
            static_cast<int>(FolderLockResult::kTaken));
  EXPECT_TRUE(Names(start.path).empty());
  ::close(folderFd);
}

// The lock folder is made for this user alone; one that is a link, that
// others may write or that is another user's, or a lock file that is not
// this user's alone, gives no lock (and is left as it is) instead of one that
// someone else could hold.
TEST(FolderLock, TakesNoLockInAPlaceAnotherUserCouldHold) {
  TempDir start;
  struct stat folder {};
  ASSERT_EQ(::stat(start.path.c_str(), &folder), 0);
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx.lock", static_cast<unsigned long long>(folder.st_dev),
                static_cast<unsigned long long>(folder.st_ino));
  const std::string lockName = name;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const TempDir&)> prepare;
    FolderLockResult expected;
  };
  const std::vector<Case> cases = {
      {"a lock folder still to be made", false, [](const TempDir&) {}, FolderLockResult::kTaken},
      {"a lock folder that is a link", false,
       [](const TempDir& t) {
         ::mkdir((t / "elsewhere").c_str(), 0700);
         ::symlink((t / "elsewhere").c_str(), (t / "own").c_str());
       },
       FolderLockResult::kFailed},
      {"a lock folder others may write", false,
       [](const TempDir& t) {
         ::mkdir((t / "own").c_str(), 0700);
         ::chmod((t / "own").c_str(), 01777);
       },
       FolderLockResult::kFailed},
      {"a lock folder of another user", true,
       [](const TempDir& t) {
         ::mkdir((t / "own").c_str(), 0700);
         ::chown((t / "own").c_str(), 65534, 65534);
       },
       FolderLockResult::kFailed},
      {"a lock file of another user", true,
       [&](const TempDir& t) {
         ::mkdir((t / "own").c_str(), 0700);
         WriteBytes(t / ("own/" + lockName), "");
         ::chmod((t / ("own/" + lockName)).c_str(), 0600);
         ::chown((t / ("own/" + lockName)).c_str(), 65534, 65534);
       },
       FolderLockResult::kFailed},
      {"a lock file others may open", false,
       [&](const TempDir& t) {
         ::mkdir((t / "own").c_str(), 0700);
         WriteBytes(t / ("own/" + lockName), "");
         ::chmod((t / ("own/" + lockName)).c_str(), 0644);
       },
       FolderLockResult::kFailed},
      {"a lock file with a second name", false,
       [&](const TempDir& t) {
         ::mkdir((t / "own").c_str(), 0700);
         WriteBytes(t / "other", "");
         ::chmod((t / "other").c_str(), 0600);
         ::link((t / "other").c_str(), (t / ("own/" + lockName)).c_str());
       },
       FolderLockResult::kFailed},
      {"a lock file that is a link", false,
       [&](const TempDir& t) {
         ::mkdir((t / "own").c_str(), 0700);
         WriteBytes(t / "other", "");
         ::chmod((t / "other").c_str(), 0600);
         ::symlink((t / "other").c_str(), (t / ("own/" + lockName)).c_str());
       },
       FolderLockResult::kFailed},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    TempDir locks;
    c.prepare(locks);
    const int status = InChild([&] {
      SetFolderLockPlace(locks.path, "own");
      return static_cast<int>(TryLockFolder(OpenStart(start.path)));
    });
    EXPECT_EQ(status, static_cast<int>(c.expected)) << c.what;
    if (c.expected == FolderLockResult::kTaken) {
      struct stat made {};
      ASSERT_EQ(::lstat((locks / "own").c_str(), &made), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(made.st_mode)) << c.what;
      EXPECT_EQ(made.st_mode & 07777, 0700u) << c.what;
      EXPECT_EQ(made.st_uid, ::geteuid()) << c.what;
    }
  }
  EXPECT_TRUE(Names(start.path).empty());
}

TEST(FolderLock, WaitsAsLongAsDwvLockWaitSaysElseFiveMinutes) {
  const struct {
    const char* value;
    long long ms;
  } cases[] = {
      {nullptr, 300000}, {"", 300000},    {"12", 12000},     {"0", 0},
      {"-1", 300000},    {"5s", 300000},  {"x", 300000},     {"2678400", 2678400000LL},
      {"2678401", 300000},
  };
  for (const auto& c : cases) {
    EnvGuard env("DWV_LOCK_WAIT", c.value);
    EXPECT_EQ(FolderLockWaitMs(), c.ms) << (c.value != nullptr ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace dwv
