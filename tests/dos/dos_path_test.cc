/*
 * Checks how DosResolvePath turns a DOS path into a host path, and that DosGetCurrentDir names the
 * host's current directory. The tests work on real folders, reached through a DWV_DRIVE_x
 * variable, from the host root or after a chdir, and compare the resulting string exactly. Tables
 * of ResolveCase rows carry the larger sets of paths.
 */
#include "dos/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "dos/dos_error.h"
#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::CwdGuard;
using dostest::EnvGuard;
using dostest::TempDir;
using dostest::WriteBytes;

struct ResolveCase {
  const char* dosPath;
  std::uint16_t result;
  // Rows that expect an error hold nullptr, so a loop must check the result before it appends this
  // to a std::string. The relative-path test compares it as the whole result, with no folder in
  // front.
  const char* hostBelowFolder;  // expected host path below the folder, when the result is 0
};

// Folder layout: Files/Sub/readme.txt, Files/notes.TXT
void MakeTree(const TempDir& folder) {
  // Files has to come before Sub, because mkdir creates just the last component. A failed ASSERT
  // leaves this helper but not the test that called it.
  ASSERT_EQ(::mkdir((folder / "Files").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((folder / "Files/Sub").c_str(), 0777), 0);
  WriteBytes(folder / "Files/Sub/readme.txt", "r");
  WriteBytes(folder / "Files/notes.TXT", "n");
}

TEST(DosPathResolve, DriveLetterPathsMatchEveryComponentWithoutRegardToCase) {
  TempDir folder;
  MakeTree(folder);
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  // A ".." at the drive's folder stays there, so T:\..\..\FILES gives /Files. A missing last
  // component is accepted and keeps its typed spelling, as NEW.TXT does, but a missing folder
  // before it is an error even when ".." would step back out of it.
  const ResolveCase cases[] = {
      {"T:\\FILES\\SUB\\README.TXT", kDosOk, "/Files/Sub/readme.txt"},
      {"t:/files/sub/readme.txt", kDosOk, "/Files/Sub/readme.txt"},
      {"T:\\\\FILES//SUB\\.\\README.TXT", kDosOk, "/Files/Sub/readme.txt"},
      {"T:FILES\\SUB\\README.TXT", kDosOk, "/Files/Sub/readme.txt"},
      {"T:\\FILES\\SUB\\..\\..\\FILES\\NOTES.TXT", kDosOk, "/Files/notes.TXT"},
      {"T:\\..\\..\\FILES", kDosOk, "/Files"},
      {"T:\\FILES\\SUB\\", kDosOk, "/Files/Sub"},
      {"T:\\FILES\\SUB\\NEW.TXT", kDosOk, "/Files/Sub/NEW.TXT"},
      {"T:", kDosOk, ""},
      {"T:\\", kDosOk, ""},
      {"T:\\FILES\\NOSUCH\\README.TXT", kDosPathNotFound, nullptr},
      {"T:\\FILES\\NOSUCH\\..\\SUB", kDosPathNotFound, nullptr},
      {"T:\\FILES\\NOTES.TXT\\X", kDosPathNotFound, nullptr},
      {"T:\\NOSUCH\\.", kDosPathNotFound, nullptr},
  };
  for (const ResolveCase& c : cases) {
    std::string host = "unchanged";
    EXPECT_EQ(DosResolvePath(c.dosPath, host), c.result) << c.dosPath;
    if (c.result == kDosOk) {
      EXPECT_EQ(host, folder.path + c.hostBelowFolder) << c.dosPath;
    }
  }
}

TEST(DosPathResolve, DriveWithoutVariableIsInvalidDrive) {
  TempDir folder;
  MakeTree(folder);
  std::string host;
  {
    EnvGuard unset("DWV_DRIVE_Q", std::nullopt);
    EXPECT_EQ(DosResolvePath("Q:\\FILES", host), kDosInvalidDrive);
    EXPECT_EQ(DosResolvePath("q:", host), kDosInvalidDrive);
  }
  {
    EnvGuard empty("DWV_DRIVE_Q", "");
    EXPECT_EQ(DosResolvePath("Q:\\FILES", host), kDosInvalidDrive);
  }
  {
    // A trailing slash in the variable's value changes nothing.
    EnvGuard set("DWV_DRIVE_Q", folder.path + "/");
    EXPECT_EQ(DosResolvePath("q:\\files", host), kDosOk);
    EXPECT_EQ(host, folder.path + "/Files");
  }
}

TEST(DosPathResolve, LeadingSeparatorStartsAtTheHostRoot) {
  TempDir folder;
  MakeTree(folder);
  std::string dosFolder = folder.path;
  // With backslashes throughout and no drive letter, the path starts at the host root and passes
  // through every parent of the folder.
  std::replace(dosFolder.begin(), dosFolder.end(), '/', '\\');
  std::string host;
  EXPECT_EQ(DosResolvePath(dosFolder + "\\FILES\\SUB", host), kDosOk);
  EXPECT_EQ(host, folder.path + "/Files/Sub");
  EXPECT_EQ(DosResolvePath("\\..\\.." + dosFolder + "\\FILES", host), kDosOk);
  EXPECT_EQ(host, folder.path + "/Files");
  EXPECT_EQ(DosResolvePath("\\", host), kDosOk);
  EXPECT_EQ(host, "/");
  EXPECT_EQ(DosResolvePath("/..", host), kDosOk);
  EXPECT_EQ(host, "/");
}

TEST(DosPathResolve, RelativePathsStayRelativeToTheCurrentDirectory) {
  TempDir folder;
  MakeTree(folder);
  CwdGuard cwd;
  ASSERT_EQ(::chdir((folder / "Files").c_str()), 0);
  // Leading ".." components survive, while a name followed by ".." cancels out: SUB\.. becomes "."
  // and ..\FILES\..\FILES becomes ../Files.
  const ResolveCase cases[] = {
      {"SUB\\README.TXT", kDosOk, "Sub/readme.txt"},
      {".\\sub", kDosOk, "Sub"},
      {"SUB\\..", kDosOk, "."},
      {".", kDosOk, "."},
      {"..\\FILES\\SUB", kDosOk, "../Files/Sub"},
      {"..\\..", kDosOk, "../.."},
      {"..\\FILES\\..\\FILES", kDosOk, "../Files"},
      {"DWVTEMP", kDosOk, "DWVTEMP"},
      {"NOSUCH\\X", kDosPathNotFound, nullptr},
  };
  for (const ResolveCase& c : cases) {
    std::string host;
    EXPECT_EQ(DosResolvePath(c.dosPath, host), c.result) << c.dosPath;
    if (c.result == kDosOk) {
      EXPECT_EQ(host, c.hostBelowFolder) << c.dosPath;
    }
  }
}

TEST(DosPathResolve, ExactSpellingWinsOverOtherCases) {
  TempDir folder;
  // Three names that differ just in case need a host file system that tells case apart.
  WriteBytes(folder / "Data.txt", "mixed");
  WriteBytes(folder / "DATA.TXT", "upper");
  WriteBytes(folder / "data.TXT", "lower");
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  // Upper-case letters have the lower byte values, so DATA.TXT sorts ahead of Data.txt and
  // data.TXT.
  const ResolveCase cases[] = {
      {"T:\\Data.txt", kDosOk, "/Data.txt"},
      {"T:\\DATA.TXT", kDosOk, "/DATA.TXT"},
      {"T:\\data.TXT", kDosOk, "/data.TXT"},
      // No exact spelling: the first match in byte order.
      {"T:\\data.txt", kDosOk, "/DATA.TXT"},
      {"T:\\dAtA.tXt", kDosOk, "/DATA.TXT"},
  };
  for (const ResolveCase& c : cases) {
    std::string host;
    EXPECT_EQ(DosResolvePath(c.dosPath, host), c.result) << c.dosPath;
    EXPECT_EQ(host, folder.path + c.hostBelowFolder) << c.dosPath;
  }
}

TEST(DosPathResolve, EmptyPathIsFileNotFoundAndAZeroByteEndsThePath) {
  TempDir folder;
  MakeTree(folder);
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  // The seed shows that a failing call leaves the output string alone.
  std::string host = "unchanged";
  EXPECT_EQ(DosResolvePath("", host), kDosFileNotFound);
  EXPECT_EQ(host, "unchanged");
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the zero in the argument. A plain literal would be cut at
  // the zero before the call, and NOSUCH would never be put to the test.
  EXPECT_EQ(DosResolvePath("T:\\FILES\0\\NOSUCH\\X"sv, host), kDosOk);
  EXPECT_EQ(host, folder.path + "/Files");
}

TEST(DosPathResolve, CurrentDirIsTheHostDirectory) {
  TempDir folder;
  CwdGuard cwd;
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  std::string host;
  EXPECT_EQ(DosGetCurrentDir(host), kDosOk);
  // The two spellings can differ when a symbolic link lies on the way to the folder, so both are
  // resolved first.
  EXPECT_EQ(std::filesystem::canonical(host), std::filesystem::canonical(folder.path));
}

}  // namespace
}  // namespace dwv
