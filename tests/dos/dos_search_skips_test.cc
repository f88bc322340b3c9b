// The host files a directory search passes over, and why: gathered when the
// caller asks, named as the host spells them, folders never among them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_file.h"
#include "dos/dos_search.h"
#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::EnvGuard;
using dostest::TempDir;
using dostest::WriteBytes;

struct Skipped {
  std::string hostName;
  DosSkipReason reason;
  std::string dosName;
  bool operator==(const Skipped&) const = default;
};

void PrintTo(const Skipped& s, std::ostream* out) {
  *out << "{" << s.hostName << ", " << static_cast<int>(s.reason) << ", " << s.dosName << "}";
}

struct Outcome {
  std::vector<std::string> delivered;
  std::vector<Skipped> skipped;
};

Outcome SearchReporting(std::string_view pattern, bool report = true) {
  Outcome outcome;
  DosSearch search;
  search.reportSkipped = report;
  for (std::uint16_t r = DosFindFirst(pattern, kAttrArchive, search); r == kDosOk; r = DosFindNext(search)) {
    outcome.delivered.push_back(search.name);
  }
  HostNameBuffer buffer;
  for (std::size_t i = 0; i < search.skipped.size(); ++i) {
    const DosSkippedFile f = DosSkippedAt(search, i, buffer);
    outcome.skipped.push_back({std::string(f.hostName), f.reason, std::string(f.dosName)});
  }
  return outcome;
}

// A folder with one host file of every kind the search passes over, and
// folders (which are no files) under names of every such kind.
struct SkipFolder {
  TempDir folder;
  EnvGuard drive{"DWV_DRIVE_T", folder.path};
  SkipFolder() {
    const std::string d = folder.path;
    WriteBytes(d + "/GOOD.ZIP", "g");
    WriteBytes(d + "/longfilename.zip", "l");
    WriteBytes(d + "/.profile", "h");
    WriteBytes(d + "/two.dots.txt", "t");
    WriteBytes(d + "/\xE2\x82\xAC" "uro.zip", "e");       // € has no CP437 code
    WriteBytes(d + "/ctl\x01\n.zip", "c");                 // not 8.3: control bytes
    WriteBytes(d + "/FOO.ZIP", "F");                        // the one DOS reaches
    WriteBytes(d + "/foo.zip", "f");                        // ... and its twins
    WriteBytes(d + "/Foo.Zip", "f");
    WriteBytes(d + "/caf\xC3\xA9.txt", "c");                // CAFE.TXT ...
    WriteBytes(d + "/CAFE.TXT", "C");                       // ... reached here
    ::symlink("nowhere", (d + "/DANGLE.ZIP").c_str());
    ::symlink("LOOP.ZIP", (d + "/LOOP.ZIP").c_str());
    // A link whose target no path lookup accepts: it cannot be looked at.
    ::symlink(std::string(300, 'x').c_str(), (d + "/TOOLONG.ZIP").c_str());
    ::mkfifo((d + "/PIPE.DAT").c_str(), 0644);
    WriteBytes(d + "/dir.zip", "d");                        // DOS reaches the folder DIR.ZIP
    // Folders under every kind of name: never named.
    for (const char* name : {"DIR.ZIP", "SUBDIR", "long folder name", ".git", "\xE2\x82\xAC" "dir", "sub.zip"}) {
      ::mkdir((d + "/" + name).c_str(), 0777);
    }
    ::symlink("SUBDIR", (d + "/LDIR.ZIP").c_str());
    ::symlink("SUBDIR", (d + "/long link to a folder").c_str());
    ::symlink("SUBDIR", (d + "/Sub.Zip").c_str());          // a twin of a folder that is a folder
  }
};

TEST(DosSearchSkips, EveryHostFileNotDeliveredIsNamedWithItsReason) {
  SkipFolder t;
  const Outcome o = SearchReporting("T:\\*.*");
  EXPECT_EQ(o.delivered, (std::vector<std::string>{"CAFE.TXT", "FOO.ZIP", "GOOD.ZIP"}));
  // In byte order of the host names.
  const std::vector<Skipped> expected = {
      {".profile", DosSkipReason::kNotShortName, ""},
      {"DANGLE.ZIP", DosSkipReason::kDanglingLink, ""},
      {"Foo.Zip", DosSkipReason::kTwin, "FOO.ZIP"},
      {"LOOP.ZIP", DosSkipReason::kDanglingLink, ""},
      {"PIPE.DAT", DosSkipReason::kNotRegular, ""},
      {"TOOLONG.ZIP", DosSkipReason::kUnreadable, ""},
      {"caf\xC3\xA9.txt", DosSkipReason::kTwin, "CAFE.TXT"},
      {"ctl\x01\n.zip", DosSkipReason::kNotShortName, ""},
      {"dir.zip", DosSkipReason::kTwin, "DIR.ZIP"},
      {"foo.zip", DosSkipReason::kTwin, "FOO.ZIP"},
      {"longfilename.zip", DosSkipReason::kNotShortName, ""},
      {"two.dots.txt", DosSkipReason::kNotShortName, ""},
      {"\xE2\x82\xAC" "uro.zip", DosSkipReason::kOutsideCp437, ""},
  };
  EXPECT_EQ(o.skipped, expected);
}

TEST(DosSearchSkips, NothingIsGatheredUnlessAskedOrForANarrowerPattern) {
  SkipFolder t;
  struct Case {
    const char* pattern;
    bool report;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {"T:\\*.*", false, {"CAFE.TXT", "FOO.ZIP", "GOOD.ZIP"}},
      {"T:\\*.ZIP", true, {"FOO.ZIP", "GOOD.ZIP"}},
      {"T:\\*", true, {}},
  };
  for (const Case& c : cases) {
    const Outcome o = SearchReporting(c.pattern, c.report);
    EXPECT_EQ(o.delivered, c.delivered) << c.pattern;
    EXPECT_TRUE(o.skipped.empty()) << c.pattern;
  }
}

TEST(DosSearchSkips, AFileThatGoesOrTurnsIntoAFolderBeforeItsTurnIsNotNamed) {
  TempDir folder;
  WriteBytes(folder / "A.ZIP", "a");
  WriteBytes(folder / "B.ZIP", "b");
  WriteBytes(folder / "C.ZIP", "c");
  ::symlink("A.ZIP", (folder / "D.ZIP").c_str());
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  DosSearch search;
  search.reportSkipped = true;
  ASSERT_EQ(DosFindFirst("T:\\*.*", kAttrArchive, search), kDosOk);
  EXPECT_EQ(search.name, "A.ZIP");
  ::unlink((folder / "B.ZIP").c_str());
  ::unlink((folder / "C.ZIP").c_str());
  ::mkdir((folder / "C.ZIP").c_str(), 0777);
  ::unlink((folder / "A.ZIP").c_str());  // D.ZIP now dangles
  EXPECT_EQ(DosFindNext(search), kDosNoMoreFiles);
  HostNameBuffer buffer;
  ASSERT_EQ(search.skipped.size(), 1u);
  EXPECT_EQ(DosSkippedAt(search, 0, buffer).hostName, "D.ZIP");
  EXPECT_EQ(DosSkippedAt(search, 0, buffer).reason, DosSkipReason::kDanglingLink);
  // A new search starts with none.
  ASSERT_EQ(DosFindFirst("T:\\*.ZIP", kAttrArchive, search), kDosNoMoreFiles);
  EXPECT_TRUE(search.skipped.empty());
}

}  // namespace
}  // namespace dwv
