// The copy of a host archiver's output into the current directory, on a
// disk that fills up half-way through it: the half-written description is
// removed, so no cut file can pass for the whole one. A ZOO archive
// extracted by the host unar; the disk is a small tmpfs mounted over the
// work folder in a mount namespace of a child process.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "archivers/archivers.h"
#include "archivers/member_guard.h"
#include "extract_fixtures.h"
#include "extract_test_support.h"

namespace dwv::extracttest {
namespace {

constexpr int kNoNamespace = 77;

// In the child: mounts a tmpfs of `kib` KiB over `work`, extracts
// FILE_ID.DIZ there and reports what is left (its size, or -1 for nothing),
// one number a line in `report`; the mount goes with the child.
int ExtractOnDisksOf(const std::string& work, const std::string& report) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return kNoNamespace;
  }
  std::FILE* out = std::fopen(report.c_str(), "w");
  if (out == nullptr) return 1;
  for (const int kib : {4096, 1600}) {
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
    if (::mount("tmpfs", work.c_str(), "tmpfs", 0, options.c_str()) != 0) return kNoNamespace;
    if (::chdir("/") != 0 || ::chdir(work.c_str()) != 0) return 2;
    cmd::ZooMain({"xSO", "..\\BIG.ZOO", "FILE_ID.DIZ"});
    const auto left = FolderContents(work);
    const auto it = left.find("FILE_ID.DIZ");
    std::fprintf(out, "%ld %zu\n", it == left.end() ? -1L : static_cast<long>(it->second.size()), left.size());
    if (::chdir("/") != 0 || ::umount(work.c_str()) != 0) return 3;
  }
  return std::fclose(out) == 0 ? 0 : 4;
}

TEST(HostCopy, AHalfWrittenDescriptionOnAFullDiskIsRemoved) {
  ExtractPlace place;
  // A description of exactly the cap: the host tool's own copy (1 MiB) fits
  // on the small disk, the copy taken from it does not.
  std::string text;
  for (int i = 0; text.size() < cmd::kMemberCap; ++i) text += "Line " + std::to_string(i) + " of the description\r\n";
  text.resize(cmd::kMemberCap);
  dostest::WriteBytes(place.ArchivePath("BIG.ZOO"), StoredZoo({{"FILE_ID.DIZ", text}}));

  const std::string report = place.root.path + "/report.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(ExtractOnDisksOf(place.work, report));
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 60000 && !ended; waited += 10) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the extraction did not end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace for a small disk here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  long roomy = 0, full = 0;
  std::size_t roomyCount = 0, fullCount = 0;
  std::FILE* in = std::fopen(report.c_str(), "r");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(std::fscanf(in, "%ld %zu %ld %zu", &roomy, &roomyCount, &full, &fullCount), 4);
  std::fclose(in);
  // On a disk with room the whole description arrives, and only it.
  EXPECT_EQ(roomy, static_cast<long>(cmd::kMemberCap));
  EXPECT_EQ(roomyCount, 1u);
  // On the full one nothing is left: no cut description, no scratch folder.
  EXPECT_EQ(full, -1);
  EXPECT_EQ(fullCount, 0u);
}

}  // namespace
}  // namespace dwv::extracttest
