#pragma once
// Helpers for the comment stand-in tests: a temporary folder that is drive F:
// for the DOS paths, real archives made there by the real zip and arj, the
// real tools' view of an archive, standard input taken from a file, and the
// comment as our own parsers read it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "archivers/arj_comment.h"
#include "archivers/zip_comment.h"
#include "support/env_guard.h"
#include "support/sorted_names.h"

namespace dwv::cmdtest {

using cmd::ArjMainHeader;
using cmd::FindArjMainHeader;
using cmd::FindZipEnd;
using cmd::ZipEnd;
using cmd::ZipEndStatus;

// CP437 art, ESC colour codes and CR LF lines: what BBS comments hold.
inline const std::string kArtComment =
    "\xC9\xCD\xCD\xBB  \x1B[1;33mDEMO BBS\x1B[0m\r\n"
    "\xBA\xB0\xB1\xB2\xBA  files \x84\x94\x81 \xE1\r\n"
    "\xC8\xCD\xCD\xBC\x1B[5m*\x1B[0m\r\n";

// Runs a host tool in `cwd` (C locale, no ARJ_SW, empty standard input).
inline e2e::RunResult RunTool(const std::string& cwd, const std::vector<std::string>& argv) {
  e2e::RunOptions options;
  options.cwd = cwd;
  options.args.assign(argv.begin() + 1, argv.end());
  options.env = {{"LC_ALL", "C"}};
  options.unsetEnv = {"ARJ_SW"};
  e2e::RunResult result = e2e::RunProgram(argv[0], options);
  EXPECT_NE(result.exitCode, 127) << argv[0] << " could not be started";
  return result;
}

// A fresh folder mapped to drive F: while the test runs.
struct DriveFolder {
  e2e::TempDir dir;
  testsupport::EnvGuard drive{"DWV_DRIVE_F", dir.path};
  std::string operator/(std::string_view name) const {
    std::string path;
    path.reserve(dir.path.size() + 1 + name.size());
    path.append(dir.path).append(1, '/').append(name);
    return path;
  }
  // The names in the folder, sorted: shows that no temporary was left.
  std::vector<std::string> Names() const { return testsupport::SortedNames(dir.path); }
};

// Two members, one text and one less compressible, written into `folder`.
inline void WriteMembers(const DriveFolder& folder) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the member text\r\n";
  std::string mixed;
  unsigned state = 12345;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245u + 12345u;
    mixed.push_back(static_cast<char>(state >> 16));
  }
  e2e::WriteFile(folder / "a.txt", text);
  e2e::WriteFile(folder / "b.bin", mixed);
}

// demo.zip (lower case: the DOS name F:\DEMO.ZIP finds it) made by zip.
inline std::string MakeZip(const DriveFolder& folder, const std::string& name = "demo.zip",
                           const std::vector<std::string>& extra = {}) {
  WriteMembers(folder);
  std::vector<std::string> argv = {"zip", "-q", "-X"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {name, "a.txt", "b.bin"});
  const e2e::RunResult made = RunTool(folder.dir.path, argv);
  EXPECT_EQ(made.exitCode, 0) << made.err;
  ::unlink((folder / "a.txt").c_str());
  ::unlink((folder / "b.bin").c_str());
  return folder / name;
}

inline std::string MakeArj(const DriveFolder& folder, const std::string& name = "demo.arj") {
  WriteMembers(folder);
  const e2e::RunResult made = RunTool(folder.dir.path, {"arj", "a", name, "a.txt", "b.bin", "-y", "-i", "-+"});
  EXPECT_EQ(made.exitCode, 0) << made.out;
  ::unlink((folder / "a.txt").c_str());
  ::unlink((folder / "b.bin").c_str());
  return folder / name;
}

// The comment as FindZipEnd reads it; "<no zip>" when it finds none.
inline std::string OwnZipComment(const std::string& path, bool* zip64 = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  ZipEnd end;
  const bool found = fd >= 0 && ::fstat(fd, &info) == 0 &&
                     FindZipEnd(fd, static_cast<std::uint64_t>(info.st_size), end) == ZipEndStatus::kFound;
  if (fd >= 0) ::close(fd);
  if (zip64 != nullptr) *zip64 = end.zip64;
  return found ? end.comment : std::string("<no zip>");
}

inline std::string OwnArjComment(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  ArjMainHeader header;
  const bool found = fd >= 0 && ::fstat(fd, &info) == 0 &&
                     FindArjMainHeader(fd, static_cast<std::uint64_t>(info.st_size), header);
  if (fd >= 0) ::close(fd);
  return found ? header.comment : std::string("<no arj>");
}

// How `unzip -z` prints a comment: CR LF as LF, ESC as "^[", other bytes as
// they are (the test comments hold no other control codes).
inline std::string AsUnzipShowsIt(std::string_view comment) {
  std::string shown;
  for (std::size_t i = 0; i < comment.size(); ++i) {
    if (comment[i] == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n') continue;
    if (comment[i] == '\x1B') {
      shown += "^[";
    } else {
      shown.push_back(comment[i]);
    }
  }
  return shown;
}

// Whether unzip tests every member of the archive as good.
inline void ExpectUnzipTestsOk(const std::string& path) {
  const e2e::RunResult tested = RunTool(".", {"unzip", "-t", path});
  EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
}

inline void ExpectArjTestsOk(const std::string& path) {
  const e2e::RunResult tested = RunTool(".", {"arj", "t", path, "-y", "-i", "-+"});
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  EXPECT_EQ(tested.out.find("error"), std::string::npos) << tested.out;
}

// Standard input read from a file (or the empty device) while it lives.
struct StdinFrom {
  int saved = -1;
  explicit StdinFrom(const std::string& path) {
    saved = ::dup(0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
      ::dup2(fd, 0);
      ::close(fd);
    }
  }
  ~StdinFrom() {
    ::dup2(saved, 0);
    ::close(saved);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;
};

inline struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Makes a folder refuse new files while it lives: mode 0555, and where that
// does not stop this process (root) the immutable flag, set with chattr.
// `locked` is false when neither works: such a test case proves nothing.
struct FolderLock {
  std::string path;
  bool immutable = false;
  bool locked = false;
  explicit FolderLock(const std::string& folder) : path(folder) {
    ::chmod(path.c_str(), 0555);
    locked = !CanCreateIn();
    if (!locked && !e2e::FindProgram("chattr").empty()) {
      immutable = RunTool(".", {"chattr", "+i", path}).exitCode == 0;
      locked = immutable && !CanCreateIn();
    }
  }
  ~FolderLock() {
    if (immutable) RunTool(".", {"chattr", "-i", path});
    ::chmod(path.c_str(), 0755);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool CanCreateIn() const {
    std::string probe = path;
    probe.append("/probe");
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  }
};

}  // namespace dwv::cmdtest
