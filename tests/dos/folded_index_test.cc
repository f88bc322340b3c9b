// The folded index of the command server: a DOS name that misses its exact
// spelling reaches the host name a folder read gives (the smallest in byte
// order that folds to it), names made, renamed in or removed during the run
// are taken in from the change notes, and a lookup reads no folder. The index
// is per process, so each case runs in a forked child.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos_path.h"
#include "dos/dos_test_folder.h"
#include "dos/folded_index.h"
#include "support/child_steps.h"

namespace dwv {
namespace {

using dostest::TempDir;

// What a child says when it cannot start the index.
constexpr char kNoInotify[] = "no inotify here";

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

std::string Resolve(const std::string& dosPath) {
  std::string host;
  return DosResolvePath(dosPath, host) == 0 ? host : "<error>";
}

// The last component of what `dosPath` resolves to.
std::string Reached(const std::string& dosPath) {
  const std::string host = Resolve(dosPath);
  return host.substr(host.rfind('/') + 1);
}

const char* const kNames[] = {"foo.zip", "Foo.zip", "fOO.ZIP.bak", "bar.ZIP", "BAR.zip", "b\xc3\xbc\x63her.zip",
                              "caf\xc3\xa9.arj", "Z.LZH", "readme", "x.7z"};
const char* const kAsked[] = {"FOO.ZIP", "foo.zip", "BAR.ZIP", "B\x81\x43HER.ZIP", "B\x9A\x43HER.ZIP",
                              "CAF\x90.ARJ", "CAFE.ARJ", "z.lzh", "README", "X.7Z", "NONE.ZIP"};

// With the index, every DOS name reaches what the folder read gives without
// it (taken in this process, which has no index).
TEST(FoldedIndex, ReachesWhatTheFolderReadReaches) {
  TempDir dir;
  for (const char* name : kNames) Touch(dir.path + "/" + name);
  // Names upper-cased on the way, as the command lines carry them.
  std::string upperDir = dir.path;
  for (char& c : upperDir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> expected;
  for (const char* asked : kAsked) expected.push_back(Resolve(upperDir + "\\" + asked));
  ASSERT_EQ(expected[0], dir.path + "/Foo.zip");  // the smallest in byte order
  const std::string failed = testsupport::StepsInChild([&]() -> std::string {
    if (!FoldedIndexStart()) return kNoInotify;
    std::string wrong;
    for (const char* round : {"building", "from the index"}) {
      for (std::size_t i = 0; i < std::size(kAsked); ++i) {
        const std::string got = Resolve(upperDir + "\\" + kAsked[i]);
        if (got != expected[i])
          wrong += std::string(round) + ": " + kAsked[i] + " reaches " + got + ", not " + expected[i] + "\n";
      }
    }
    return wrong;
  });
  if (failed == kNoInotify) GTEST_SKIP() << failed;
  EXPECT_EQ(failed, "");
}

// Names that come and go during the run: each change is seen once the notes
// are applied, and only then (a lookup reads no folder).
TEST(FoldedIndex, FollowsTheFolderThroughItsChangeNotes) {
  TempDir dir;
  Touch(dir.path + "/foo.zip");
  Touch(dir.path + "/other.zip");
  const std::string asked = dir.path + "/FOO.ZIP";
  const std::string failed = testsupport::StepsInChild([&]() -> std::string {
    if (!FoldedIndexStart()) return kNoInotify;
    if (Reached(asked) != "foo.zip") return "the first lookup";
    // A smaller spelling appears: not seen until the notes are applied.
    Touch(dir.path + "/Foo.zip");
    if (Reached(asked) != "foo.zip") return "a smaller spelling unseen before the notes";
    FoldedIndexCatchUp();
    if (Reached(asked) != "Foo.zip") return "the smaller spelling after the notes";
    // Renamed away: the next one in byte order.
    if (std::rename((dir.path + "/Foo.zip").c_str(), (dir.path + "/elsewhere.tmp").c_str()) != 0)
      return "rename the smaller spelling away";
    FoldedIndexCatchUp();
    if (Reached(asked) != "foo.zip") return "the next in byte order after the rename";
    // A comment change renames its new copy over the archive: still there.
    Touch(dir.path + "/.copy.tmp");
    if (std::rename((dir.path + "/.copy.tmp").c_str(), (dir.path + "/foo.zip").c_str()) != 0)
      return "rename a copy over the archive";
    FoldedIndexCatchUp();
    if (Reached(asked) != "foo.zip") return "the archive after a copy was renamed over it";
    // Removed: no host name left, so the name is taken as written.
    ::unlink((dir.path + "/foo.zip").c_str());
    FoldedIndexCatchUp();
    if (Reached(asked) != "FOO.ZIP") return "the name as written once removed";
    // A new upload made during the run.
    Touch(dir.path + "/new.arj");
    FoldedIndexCatchUp();
    if (Reached(dir.path + "/NEW.ARJ") != "new.arj") return "a new upload";
    // A child of the server reads the index as it was at its fork.
    FoldedIndexFreeze();
    Touch(dir.path + "/NEW.arj");
    if (Reached(dir.path + "/NEW.ARJ") != "new.arj") return "the index frozen at a fork";
    return "";
  });
  if (failed == kNoInotify) GTEST_SKIP() << failed;
  EXPECT_EQ(failed, "");
}

}  // namespace
}  // namespace dwv
