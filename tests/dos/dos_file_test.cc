/*
 * Checks the DOS-style file and directory calls against a real host folder: which DOS code each
 * failure gives, and what is left on disk afterwards. Most tests map a fresh folder to drive T:,
 * call through DOS paths, and then look at the host files directly. The host names are mostly
 * lower case while the DOS paths are upper case, so these lookups also exercise matching without
 * regard to case. Handles are host descriptors, which lets the tests pass them to fcntl and use
 * pipes.
 */
#include "dos/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::CwdGuard;
using dostest::EnvGuard;
using dostest::Exists;
using dostest::ReadBytes;
using dostest::TempDir;
using dostest::WriteBytes;

// Meant for an open handle: on a bad one fcntl returns -1, which has the flag's bit set as well.
bool IsCloseOnExec(DosHandle handle) { return (::fcntl(handle, F_GETFD) & FD_CLOEXEC) != 0; }

// A folder mapped to drive T: with a file, a read-only file, a hidden one, a
// subdirectory and symlinks of every kind.
struct DriveT {
  // The folder must be declared before the guard, whose initializer reads folder.path; members are
  // initialized in order of declaration.
  TempDir folder;
  EnvGuard drive{"DWV_DRIVE_T", folder.path};
  DriveT() {
    WriteBytes(folder / "plain.txt", "plain");
    // Filled before its mode is cut to 0444, since an ordinary user could not write to it
    // afterwards.
    WriteBytes(folder / "locked.txt", "locked");
    ::chmod((folder / "locked.txt").c_str(), 0444);
    WriteBytes(folder / ".hidden", "h");
    ::mkdir((folder / "Sub").c_str(), 0777);
    ::mkdir((folder / ".hdir").c_str(), 0777);
    ::symlink("plain.txt", (folder / "tofile.txt").c_str());
    ::symlink("Sub", (folder / "todir").c_str());
    ::symlink("nowhere.txt", (folder / "dangling.txt").c_str());
  }
};

// Symlinks report what they point to, so a dangling one counts as a missing file. A missing last
// name is file-not-found, while a missing or non-directory name earlier in the path is
// path-not-found. A device such as /dev/null has no attribute at all.
TEST(DosFileAttributes, ReportTypeHiddenAndReadOnly) {
  DriveT t;
  struct Case {
    const char* path;
    std::uint16_t result;
    std::uint16_t attributes;
  };
  const Case cases[] = {
      {"T:\\PLAIN.TXT", kDosOk, kAttrArchive},
      {"T:\\LOCKED.TXT", kDosOk, kAttrArchive | kAttrReadOnly},
      {"T:\\.HIDDEN", kDosOk, kAttrArchive | kAttrHidden},
      {"T:\\SUB", kDosOk, kAttrDirectory},
      {"T:\\.HDIR", kDosOk, kAttrDirectory | kAttrHidden},
      {"T:\\TOFILE.TXT", kDosOk, kAttrArchive},
      {"T:\\TODIR", kDosOk, kAttrDirectory},
      {"T:\\", kDosOk, kAttrDirectory},
      {"/dev/null", kDosOk, 0},
      {"T:\\DANGLING.TXT", kDosFileNotFound, 0},
      {"T:\\NOSUCH.TXT", kDosFileNotFound, 0},
      {"T:\\NOSUCH\\X.TXT", kDosPathNotFound, 0},
      {"T:\\PLAIN.TXT\\X", kDosPathNotFound, 0},
  };
  for (const Case& c : cases) {
    // Starts with all bits set, so the 0 expected for /dev/null has to be stored by the call.
    std::uint16_t attributes = 0xFFFF;
    EXPECT_EQ(DosGetAttributes(c.path, attributes), c.result) << c.path;
    if (c.result == kDosOk) {
      EXPECT_EQ(attributes, c.attributes) << c.path;
    }
  }
}

// A new name keeps the spelling it was given. A name that matches an existing file in another case
// empties that file, so PLAIN.TXT truncates plain.txt and no second file appears.
TEST(DosFileCreate, CreatesAsWrittenOrTruncatesTheMatchingFile) {
  DriveT t;
  DosHandle handle = -1;
  ASSERT_EQ(DosCreate("T:\\NEW.TXT", handle), kDosOk);
  EXPECT_TRUE(IsCloseOnExec(handle));
  std::uint32_t written = 0;
  EXPECT_EQ(DosWrite(handle, "abc", 3, written), kDosOk);
  EXPECT_EQ(DosClose(handle), kDosOk);
  EXPECT_EQ(ReadBytes(t.folder / "NEW.TXT"), "abc");

  ASSERT_EQ(DosCreate("T:\\PLAIN.TXT", handle), kDosOk);
  EXPECT_EQ(DosClose(handle), kDosOk);
  EXPECT_EQ(ReadBytes(t.folder / "plain.txt"), "");
  EXPECT_FALSE(Exists(t.folder / "PLAIN.TXT"));
}

TEST(DosFileCreate, RefusesDirectoriesReadOnlyFilesAndMissingPaths) {
  DriveT t;
  struct Case {
    const char* path;
    std::uint16_t result;
  };
  const Case cases[] = {
      {"T:\\SUB", kDosAccessDenied},
      {"T:\\TODIR", kDosAccessDenied},
      {"T:\\LOCKED.TXT", kDosAccessDenied},  // even for root
      {"T:\\DANGLING.TXT", kDosAccessDenied},
      {"T:\\NOSUCH\\NEW.TXT", kDosPathNotFound},
      {"", kDosFileNotFound},
  };
  for (const Case& c : cases) {
    DosHandle handle = -1;
    EXPECT_EQ(DosCreate(c.path, handle), c.result) << c.path;
    // A refused create must leave the caller's handle untouched.
    EXPECT_EQ(handle, -1) << c.path;
  }
  // The refusal has to come before any truncation.
  EXPECT_EQ(ReadBytes(t.folder / "locked.txt"), "locked");
  // Creating through the dangling link must not bring its target into being.
  EXPECT_FALSE(Exists(t.folder / "nowhere.txt"));
}

// noFollow turns away a symlink even when its target could be opened, but makes no difference for
// a plain file. Directories are refused in either mode tried, and a drive letter without a mapping
// has an error of its own.
TEST(DosFileOpen, ModesAgainstReadOnlyDirectoriesAndSymlinks) {
  DriveT t;
  struct Case {
    const char* path;
    DosOpenMode mode;
    bool noFollow;
    std::uint16_t result;
  };
  const Case cases[] = {
      {"T:\\LOCKED.TXT", DosOpenMode::kRead, false, kDosOk},
      {"T:\\LOCKED.TXT", DosOpenMode::kWrite, false, kDosAccessDenied},
      {"T:\\LOCKED.TXT", DosOpenMode::kReadWrite, false, kDosAccessDenied},
      {"T:\\PLAIN.TXT", DosOpenMode::kReadWrite, true, kDosOk},
      {"T:\\TOFILE.TXT", DosOpenMode::kRead, false, kDosOk},
      {"T:\\TOFILE.TXT", DosOpenMode::kRead, true, kDosAccessDenied},
      {"T:\\SUB", DosOpenMode::kRead, false, kDosAccessDenied},
      {"T:\\SUB", DosOpenMode::kWrite, false, kDosAccessDenied},
      {"T:\\DANGLING.TXT", DosOpenMode::kRead, false, kDosFileNotFound},
      {"T:\\NOSUCH.TXT", DosOpenMode::kRead, false, kDosFileNotFound},
      {"T:\\NOSUCH\\X.TXT", DosOpenMode::kRead, false, kDosPathNotFound},
      {"R:\\X.TXT", DosOpenMode::kRead, false, kDosInvalidDrive},
  };
  // Unsets R: in case the environment running the tests maps it.
  EnvGuard noDriveR("DWV_DRIVE_R", std::nullopt);
  for (const Case& c : cases) {
    DosHandle handle = -1;
    EXPECT_EQ(DosOpen(c.path, c.mode, handle, c.noFollow), c.result) << c.path;
    if (c.result == kDosOk) {
      EXPECT_TRUE(IsCloseOnExec(handle)) << c.path;
      EXPECT_EQ(DosClose(handle), kDosOk);
    } else {
      EXPECT_EQ(handle, -1) << c.path;
    }
  }
}

// Follows one file through its contents: "plain" has its end at 5, appending " world" makes 11
// bytes, reading from offset 6 gives "world", and truncating to 3 leaves "pla".
TEST(DosFileIo, ReadWriteSeekAndTruncateOnOneHandle) {
  DriveT t;
  DosHandle handle = -1;
  ASSERT_EQ(DosOpen("T:\\PLAIN.TXT", DosOpenMode::kReadWrite, handle), kDosOk);
  EXPECT_TRUE(DosIsRegularFile(handle));
  std::uint64_t end = 0;
  EXPECT_EQ(DosSeekEnd(handle, end), kDosOk);
  EXPECT_EQ(end, 5u);
  std::uint32_t count = 0;
  EXPECT_EQ(DosWrite(handle, " world", 6, count), kDosOk);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(DosSeekTo(handle, 6), kDosOk);
  char buffer[16] = {};
  // Asks for 16 bytes and gets 5; a short read is still a success.
  EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, count), kDosOk);
  EXPECT_EQ(std::string(buffer, count), "world");
  // At end of file the read succeeds with a count of 0 rather than failing.
  EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, count), kDosOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosTruncate(handle, 3), kDosOk);
  EXPECT_EQ(DosClose(handle), kDosOk);
  EXPECT_EQ(ReadBytes(t.folder / "plain.txt"), "pla");

  // A closed or never opened handle.
  EXPECT_EQ(DosClose(handle), kDosInvalidHandle);
  EXPECT_EQ(DosRead(handle, buffer, 1, count), kDosInvalidHandle);
  EXPECT_EQ(DosWrite(handle, "x", 1, count), kDosInvalidHandle);
  EXPECT_EQ(DosClose(-1), kDosInvalidHandle);
  EXPECT_FALSE(DosIsRegularFile(handle));

  // Opened only after the checks on the closed handle, because pipe takes the lowest free
  // descriptors and could hand out that same number again.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(DosIsRegularFile(fds[0]));
  // A pipe has no position to seek to, and this is reported as access denied.
  EXPECT_EQ(DosSeekEnd(fds[0], end), kDosAccessDenied);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DosFileIo, AWriteThatCannotCompleteIsDiskWriteError) {
  DosHandle handle = -1;
  // /dev/full opens normally but fails each write as if the disk were full.
  ASSERT_EQ(DosOpen("/dev/full", DosOpenMode::kWrite, handle), kDosOk);
  // Starts at 99 so that the 0 checked below must come from the call.
  std::uint32_t written = 99;
  EXPECT_EQ(DosWrite(handle, "abc", 3, written), kIoDiskWriteError);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(DosClose(handle), kDosOk);
}

// Standard output may be a pipe or terminal that another program left in
// non-blocking mode; a full pipe there is no failed write, only a wait.
TEST(DosFileIo, AFullNonBlockingPipeIsWaitedForNotAFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);  // small, so the writer finds it full often
  // 262144 bytes, 64 times the 4096-byte pipe asked for, so the write cannot finish without the
  // reader.
  std::string data(256 * 1024, ' ');
  // A repeating alphabet shows misplaced pieces: 4096 is 14 more than a multiple of 26, so
  // neighbouring 4096-byte blocks differ.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::string received;
  // Draining one byte per call keeps the reader slower than the writer. Nothing between here and
  // the join may return early, because destroying a joinable thread ends the process.
  std::thread reader([&] {
    char c = 0;
    while (::read(fds[0], &c, 1) == 1) received.push_back(c);
  });
  std::uint32_t written = 0;
  const std::uint16_t result = DosWrite(fds[1], data.data(), static_cast<std::uint32_t>(data.size()), written);
  ::close(fds[1]);
  // The write end has to be closed before this, since the reader's loop ends only at end of file.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(result, kDosOk);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(received, data);
}

// In a child: opens until the descriptor limit stops it, exits with the code.
[[noreturn]] void OpenUntilRefused() {
  // Only descriptors 0 to 31 remain available, so 64 attempts are more than enough to be refused.
  // The handles are left open on purpose to use them up, and lowering the limit is why this runs
  // in a child.
  const rlimit limit{32, 32};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::uint16_t result = kDosOk;
  for (int i = 0; i < 64 && result == kDosOk; ++i) {
    DosHandle handle = -1;
    result = DosOpen("/dev/null", DosOpenMode::kRead, handle);
  }
  std::_Exit(result);
}

TEST(DosFileIo, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  EXPECT_EXIT(OpenUntilRefused(), ::testing::ExitedWithCode(kDosTooManyOpenFiles), "");
}

// Deleting a symlink removes the link itself, even when it points to a directory or to nothing,
// and the target stays. A real directory is refused.
TEST(DosFileDelete, RemovesFilesAndLinksButNeverDirectoriesOrTargets) {
  DriveT t;
  EXPECT_EQ(DosDelete("T:\\TOFILE.TXT"), kDosOk);
  EXPECT_FALSE(Exists(t.folder / "tofile.txt"));
  EXPECT_EQ(ReadBytes(t.folder / "plain.txt"), "plain");
  EXPECT_EQ(DosDelete("T:\\DANGLING.TXT"), kDosOk);
  EXPECT_FALSE(Exists(t.folder / "dangling.txt"));
  EXPECT_EQ(DosDelete("T:\\TODIR"), kDosOk);
  EXPECT_TRUE(Exists(t.folder / "Sub"));
  EXPECT_EQ(DosDelete("T:\\PLAIN.TXT"), kDosOk);
  EXPECT_FALSE(Exists(t.folder / "plain.txt"));

  EXPECT_EQ(DosDelete("T:\\SUB"), kDosAccessDenied);
  EXPECT_TRUE(Exists(t.folder / "Sub"));
  EXPECT_EQ(DosDelete("T:\\PLAIN.TXT"), kDosFileNotFound);
  EXPECT_EQ(DosDelete("T:\\NOSUCH\\X.TXT"), kDosPathNotFound);
}

TEST(DosFileDirectories, ScratchDirectoryRoundTrip) {
  DriveT t;
  // Declared after the folder so that it is destroyed first; the working directory belongs to the
  // whole process, and the test moves it inside that folder.
  CwdGuard cwd;
  ASSERT_EQ(DosChangeDir("T:\\SUB"), kDosOk);
  std::string here;
  ASSERT_EQ(DosGetCurrentDir(here), kDosOk);
  EXPECT_EQ(std::filesystem::canonical(here), std::filesystem::canonical(t.folder / "Sub"));

  EXPECT_EQ(DosMakeDir("DWVTEMP"), kDosOk);
  // A name already taken is refused in any case, so "dwvtemp" below clashes with DWVTEMP too.
  EXPECT_EQ(DosMakeDir("DWVTEMP"), kDosAccessDenied);
  EXPECT_EQ(DosMakeDir("dwvtemp"), kDosAccessDenied);
  EXPECT_EQ(DosChangeDir("DWVTEMP"), kDosOk);
  // A host-side write with a relative name: it lands in DWVTEMP only because DosChangeDir moved
  // the process's real working directory.
  WriteBytes("FILE_ID.DIZ", "x");
  EXPECT_EQ(DosChangeDir(".."), kDosOk);
  EXPECT_EQ(DosRemoveDir("dwvtemp"), kDosAccessDenied);  // not empty
  EXPECT_EQ(DosDelete("DWVTEMP\\file_id.diz"), kDosOk);
  EXPECT_EQ(DosRemoveDir("dwvtemp"), kDosOk);
  EXPECT_FALSE(Exists(t.folder / "Sub/DWVTEMP"));
}

// Runs three calls of the same signature from one table. An existing file gives access denied when
// making a directory, but path-not-found when changing to it or removing it. A link to a directory
// is not removed as a directory.
TEST(DosFileDirectories, MissingOrWrongKindIsPathNotFound) {
  DriveT t;
  CwdGuard cwd;
  struct Case {
    std::uint16_t (*operation)(std::string_view);
    const char* path;
    std::uint16_t result;
  };
  const Case cases[] = {
      {DosMakeDir, "T:\\NOSUCH\\NEW", kDosPathNotFound},
      {DosMakeDir, "T:\\PLAIN.TXT", kDosAccessDenied},
      {DosMakeDir, "", kDosPathNotFound},
      {DosChangeDir, "T:\\NOSUCH", kDosPathNotFound},
      {DosChangeDir, "T:\\PLAIN.TXT", kDosPathNotFound},
      {DosChangeDir, "", kDosPathNotFound},
      {DosRemoveDir, "T:\\NOSUCH", kDosPathNotFound},
      {DosRemoveDir, "T:\\PLAIN.TXT", kDosPathNotFound},
      {DosRemoveDir, "T:\\TODIR", kDosPathNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.operation(c.path), c.result) << c.path;
  EXPECT_TRUE(Exists(t.folder / "Sub"));
}

}  // namespace
}  // namespace dwv
