/*
 * Runs DosFindFirst and DosFindNext over real host folders and checks which entries come out,
 * under which DOS names, in what order, with what size, time and attributes, and which code ends
 * the search. A DosSearch carries the state between calls, so DosFindFirst has to come before
 * DosFindNext on the same object. SearchAll drives that loop and copies the results into a
 * SearchRun, while tests that change the folder midway make the calls themselves. The last tests
 * call the name, wildcard and time functions directly, without a folder. Expected times are built
 * from local time, so they hold in whatever zone the tests run.
 */
#include "dos/dos_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::CwdGuard;
using dostest::EnvGuard;
using dostest::TempDir;
using dostest::WriteBytes;

// A wall-clock moment with the full year and a month counted from 1; LocalSeconds converts both to
// what std::tm wants.
struct LocalMoment {
  int year, month, day, hour, minute, second;
};

// Goes through mktime, which reads the fields in the machine's own time zone. March 1992 is passed
// as tm_year 92 and tm_mon 2.
std::int64_t LocalSeconds(const LocalMoment& m) {
  std::tm tm{};
  tm.tm_year = m.year - 1900;
  tm.tm_mon = m.month - 1;
  tm.tm_mday = m.day;
  tm.tm_hour = m.hour;
  tm.tm_min = m.minute;
  tm.tm_sec = m.second;
  // A negative value lets mktime work out whether daylight saving applies. With 0, a summer moment
  // would come out an hour off in zones that observe it.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// Builds the expected DOS time: the date in the high 16 bits and the time in the low 16, with
// seconds halved to fit five bits. 1992-03-07 10:20:31 gives the date 12<<9 | 3<<5 | 7 = 6247 and
// the time 10<<11 | 20<<5 | 15 = 21135, so the odd second is lost. The year must lie from 1980 to
// 2107, as nothing is clamped here.
std::uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::uint32_t>(((year - 1980) << 9 | month << 5 | day) << 16 |
                                    (hour << 11 | minute << 5 | second / 2));
}

void SetModified(const std::string& path, std::int64_t seconds) {
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// ftruncate sets the length without writing data, so on a file system with sparse files even the 5
// GiB file takes up almost no space.
void MakeSparse(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

struct Found {
  std::string name;
  std::uint32_t size;
  std::uint32_t packedTime;
  std::uint8_t attributes;
};

// A whole search: what it delivered and the code that ended it.
struct SearchRun {
  std::vector<Found> found;
  std::uint16_t end = kDosOk;
};

// Runs one search to its end and checks the last-error value at every step: kDosOk after each
// delivery, and the returned code once the search stops. It asks for kAttrArchive alone, yet
// read-only files such as RO.TXT are still expected to come out.
SearchRun SearchAll(std::string_view pattern) {
  SearchRun run;
  DosSearch search;
  std::uint16_t result = DosFindFirst(pattern, kAttrArchive, search);
  while (result == kDosOk) {
    EXPECT_EQ(DosLastError(), kDosOk);
    // The fields are copied now because the next successful DosFindNext overwrites them in the
    // same DosSearch.
    run.found.push_back({search.name, search.size, search.packedTime, search.attributes});
    result = DosFindNext(search);
  }
  EXPECT_EQ(DosLastError(), result);
  run.end = result;
  return run;
}

std::vector<std::string> Names(const SearchRun& run) {
  std::vector<std::string> names;
  for (const Found& f : run.found) names.push_back(f.name);
  return names;
}

// A file area with every kind of entry a host directory can hold.
struct TableFolder {
  TempDir folder;
  // Members are initialized in the order they are declared, so folder must stay above drive, which
  // reads its path.
  EnvGuard drive{"DWV_DRIVE_T", folder.path};
  TableFolder() {
    ::mkdir((folder / "table").c_str(), 0777);
    const std::string dir = folder / "table";
    WriteBytes(dir + "/ALPHA.ZIP", "");
    WriteBytes(dir + "/beta.zip", "12345");
    WriteBytes(dir + "/README", "abc");
    // The file is written before its mode drops to 0444. Having no write permission is what makes
    // it come out with kAttrReadOnly.
    WriteBytes(dir + "/RO.TXT", "ro");
    ::chmod((dir + "/RO.TXT").c_str(), 0444);
    WriteBytes(dir + "/EIGHTCHR.ZIP", "8");
    WriteBytes(dir + "/caf\xC3\xA9.zip", "utf-8 name");
    // The three sizes lie around the limit of a 32-bit size field. 5 GiB and 4294967296 do not fit
    // and are reported as 4294967295, while 4294967294 fits and is reported as it is.
    MakeSparse(dir + "/BIG.DAT", 5ull << 30);
    MakeSparse(dir + "/EDGE.DAT", 1ull << 32);
    MakeSparse(dir + "/FIT.DAT", (1ull << 32) - 2);
    // Hidden, directories, links, a pipe.
    WriteBytes(dir + "/.profile", "h");
    // This name and NINECHARS.Z below are why the pattern *.Z is expected to find nothing: both
    // end in .Z, but neither is a valid DOS name.
    WriteBytes(dir + "/.Z", "h");
    ::mkdir((dir + "/SUBDIR").c_str(), 0777);
    ::symlink("ALPHA.ZIP", (dir + "/LINK.ZIP").c_str());
    ::symlink("SUBDIR", (dir + "/DIRLINK").c_str());
    ::symlink("nowhere", (dir + "/DANGLE.ZIP").c_str());
    ::mkfifo((dir + "/PIPE.DAT").c_str(), 0644);
    // Names no DOS program could see.
    for (const char* name : {"longfilename.zip", "two.dots.zip", "has blank.zip", "a+b.zip", "FILE.ZIPX",
                             "NINECHARS.Z", "semi;.zip", "brk[1].zip", "ctl\x01.zip", "del\x7F.zip", "comma,.zip",
                             "quote\".zip", "lt<.zip", "eq=.zip", "bar|.zip"}) {
      WriteBytes(dir + "/" + name, "bad");
    }
  }
  std::string Dir() const { return folder / "table"; }
};

TEST(DosDirSearch, YieldsRegularFilesWithDosNamesInUpperCaseOrder) {
  TableFolder t;
  const SearchRun run = SearchAll("T:\\TABLE\\*.*");
  // Names in CP437, upper-cased as a DOS directory holds them ("café"
  // becomes CAFE), in their order.
  const std::vector<std::string> expected = {
      "ALPHA.ZIP", "BETA.ZIP", "BIG.DAT", "CAFE.ZIP", "EDGE.DAT",
      "EIGHTCHR.ZIP", "FIT.DAT", "LINK.ZIP", "README", "RO.TXT",
  };
  // Comparing whole vectors checks the order as well, and shows that the directories, the link to
  // one, the dangling link and the pipe stay out.
  EXPECT_EQ(Names(run), expected);
  EXPECT_EQ(run.end, kDosNoMoreFiles);

  struct Detail {
    const char* name;
    std::uint32_t size;
    std::uint8_t attributes;
  };
  // LINK.ZIP has size 0 because the link is followed to the empty ALPHA.ZIP; the link's own length
  // would not be 0.
  const Detail details[] = {
      {"ALPHA.ZIP", 0, kAttrArchive},
      {"BIG.DAT", 4294967295u, kAttrArchive},
      {"EDGE.DAT", 4294967295u, kAttrArchive},
      {"FIT.DAT", 4294967294u, kAttrArchive},
      {"LINK.ZIP", 0, kAttrArchive},
      {"README", 3, kAttrArchive},
      {"RO.TXT", 2, kAttrArchive | kAttrReadOnly},
      {"BETA.ZIP", 5, kAttrArchive},
  };
  for (const Detail& d : details) {
    // Without this flag, a file missing from the results would skip every check and the test would
    // still pass.
    bool seen = false;
    for (const Found& f : run.found) {
      if (f.name != d.name) continue;
      seen = true;
      EXPECT_EQ(f.size, d.size) << d.name;
      EXPECT_EQ(f.attributes, d.attributes) << d.name;
    }
    EXPECT_TRUE(seen) << d.name;
  }
}

// A host name whose only dot ends it has an empty extension, which DOS
// never spells: "LONE." is found as LONE, and reached by that name; beside
// a host name spelled without the dot it is that name's twin, never listed.
TEST(DosDirSearch, ANameEndingInADotIsFoundWithoutIt) {
  TempDir folder;
  EnvGuard drive{"DWV_DRIVE_T", folder.path};
  // TWO.DOTS. has a dot besides the one that ends it, so it is no DOS name and is missing from the
  // expected list.
  for (const char* name : {"LONE.", "TWIN", "TWIN.", "low.", "TWO.DOTS."}) WriteBytes(folder / name, name);
  const SearchRun run = SearchAll("T:\\*.*");
  EXPECT_EQ(Names(run), (std::vector<std::string>{"LONE", "LOW", "TWIN"}));
  // A dot at the end of the DOS path makes no difference either: T:\lone. reaches the same host
  // file as T:\LONE. For TWIN, the host name spelled exactly that way wins over "TWIN.".
  const struct {
    const char* dosPath;
    const char* host;
  } reached[] = {{"T:\\LONE", "LONE."}, {"T:\\lone.", "LONE."}, {"T:\\LOW", "low."}, {"T:\\TWIN", "TWIN"}};
  for (const auto& r : reached) {
    std::string host;
    ASSERT_EQ(DosResolvePath(r.dosPath, host), kDosOk) << r.dosPath;
    EXPECT_EQ(host, folder / r.host) << r.dosPath;
  }
}

TEST(DosDirSearch, PatternsMatchWithoutRegardToCase) {
  TableFolder t;
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  // Byte 0x82 is é in CP437 and finds CAFE.ZIP, but 0x90, the capital É, finds nothing. A lone *
  // leaves the extension blank, so README is the one match.
  const Case cases[] = {
      {"T:\\TABLE\\*.ZIP", {"ALPHA.ZIP", "BETA.ZIP", "CAFE.ZIP", "EIGHTCHR.ZIP", "LINK.ZIP"}},
      {"t:/table/*.zip", {"ALPHA.ZIP", "BETA.ZIP", "CAFE.ZIP", "EIGHTCHR.ZIP", "LINK.ZIP"}},
      {"T:\\TABLE\\CAFE.ZIP", {"CAFE.ZIP"}},
      {"T:\\TABLE\\CAF\x82.*", {"CAFE.ZIP"}},
      {"T:\\TABLE\\CAF\x90.*", {}},
      {"T:\\TABLE\\*", {"README"}},
      {"T:\\TABLE\\R*.*", {"README", "RO.TXT"}},
      {"T:\\TABLE\\F?T.DAT", {"FIT.DAT"}},
      {"T:\\TABLE\\BETA.ZIP", {"BETA.ZIP"}},
      {"T:\\TABLE\\*.Z", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(SearchAll(c.pattern)), c.names) << c.pattern;
}

TEST(DosDirSearch, EmptyMissingAndInvalidDirectories) {
  TempDir folder;
  ::mkdir((folder / "empty").c_str(), 0777);
  ::mkdir((folder / "hasonlydirs").c_str(), 0777);
  ::mkdir((folder / "hasonlydirs/SUB").c_str(), 0777);
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  EnvGuard noDrive("DWV_DRIVE_R", std::nullopt);
  struct Case {
    const char* pattern;
    std::uint16_t result;
  };
  const Case cases[] = {
      {"T:\\EMPTY\\*.*", kDosNoMoreFiles},
      {"T:\\HASONLYDIRS\\*.*", kDosNoMoreFiles},
      {"T:\\EMPTY\\", kDosNoMoreFiles},
      {"T:\\MISSING\\*.*", kDosPathNotFound},
      {"T:\\MISSING\\DEEPER\\*.*", kDosPathNotFound},
      {"R:\\*.*", kDosInvalidDrive},
  };
  for (const Case& c : cases) {
    // A value that no row expects shows that DosFindFirst itself sets the last error.
    SetDosLastError(0xBEEF);
    DosSearch search;
    EXPECT_EQ(DosFindFirst(c.pattern, kAttrArchive, search), c.result) << c.pattern;
    EXPECT_EQ(DosLastError(), c.result) << c.pattern;
    // After a failed DosFindFirst, the same object must still be fit to pass on and report that
    // nothing is left.
    EXPECT_EQ(DosFindNext(search), kDosNoMoreFiles) << c.pattern;
  }
}

TEST(DosDirSearch, DatesArePackedLocalTimeClampedToTheDosRange) {
  TempDir folder;
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  struct Case {
    const char* name;
    LocalMoment moment;
    std::uint32_t packed;
  };
  // The rows are in name order, the order in which the search delivers, so result i belongs to row
  // i. Moments before 1980 become the first DOS moment and those after 2107 the last, 23:59:58.
  const Case cases[] = {
      {"D1979.DAT", {1979, 6, 15, 12, 0, 0}, Packed(1980, 1, 1, 0, 0, 0)},
      {"D1980.DAT", {1980, 1, 1, 0, 0, 0}, Packed(1980, 1, 1, 0, 0, 0)},
      {"D1992.DAT", {1992, 3, 7, 10, 20, 31}, Packed(1992, 3, 7, 10, 20, 30)},
      {"D1999.DAT", {1999, 12, 31, 23, 59, 59}, Packed(1999, 12, 31, 23, 59, 58)},
      {"D2000.DAT", {2000, 2, 29, 13, 14, 15}, Packed(2000, 2, 29, 13, 14, 14)},
      {"D2026.DAT", {2026, 7, 4, 8, 9, 10}, Packed(2026, 7, 4, 8, 9, 10)},
      {"D2108.DAT", {2108, 3, 1, 12, 0, 0}, Packed(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) {
    WriteBytes(folder / c.name, "d");
    // The host file system must be able to store times as far apart as 1979 and 2108.
    SetModified(folder / c.name, LocalSeconds(c.moment));
  }
  const SearchRun run = SearchAll("T:\\*.DAT");
  // This has to be an ASSERT, since the loop below indexes run.found up to the number of rows.
  ASSERT_EQ(run.found.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(run.found[i].name, cases[i].name);
    EXPECT_EQ(run.found[i].packedTime, cases[i].packed) << cases[i].name;
  }
}

TEST(DosDirSearch, EachFileIsLookedAtWhenItIsDelivered) {
  TempDir folder;
  WriteBytes(folder / "A.ZIP", "a");
  WriteBytes(folder / "B.ZIP", "b");
  WriteBytes(folder / "C.ZIP", "c");
  WriteBytes(folder / "D.ZIP", "d");
  CwdGuard cwd;
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  DosSearch search;
  // The pattern is relative on purpose: the search has to stay with the folder it started in when
  // the current directory moves into DWVTEMP, which holds no files.
  ASSERT_EQ(DosFindFirst("*.ZIP", kAttrArchive, search), kDosOk);
  EXPECT_EQ(search.name, "A.ZIP");
  // Between two requests the current directory changes (as it does for the
  // scratch directory), one file goes, one grows, one becomes a directory.
  ::mkdir("DWVTEMP", 0777);
  ASSERT_EQ(::chdir("DWVTEMP"), 0);
  ::unlink((folder / "B.ZIP").c_str());
  WriteBytes(folder / "C.ZIP", "grown");
  ::unlink((folder / "D.ZIP").c_str());
  ::mkdir((folder / "D.ZIP").c_str(), 0777);
  // B.ZIP is gone and must be passed over without ending the search. C.ZIP must show its new size
  // of 5; a size remembered from DosFindFirst would be 1.
  ASSERT_EQ(DosFindNext(search), kDosOk);
  EXPECT_EQ(search.name, "C.ZIP");
  EXPECT_EQ(search.size, 5u);
  // D.ZIP is a directory by now, so nothing is left, and asking again gives the same answer.
  EXPECT_EQ(DosFindNext(search), kDosNoMoreFiles);
  EXPECT_EQ(DosFindNext(search), kDosNoMoreFiles);
}

TEST(DosDirSearch, ANewSearchReplacesTheOldOne) {
  TempDir folder;
  WriteBytes(folder / "ONE.TXT", "1");
  WriteBytes(folder / "TWO.TXT", "2");
  WriteBytes(folder / "X.ZIP", "x");
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  DosSearch search;
  ASSERT_EQ(DosFindFirst("T:\\*.TXT", kAttrArchive, search), kDosOk);
  EXPECT_EQ(search.name, "ONE.TXT");
  // TWO.TXT is still waiting in the first search at this point and must not turn up in the second.
  ASSERT_EQ(DosFindFirst("T:\\*.ZIP", kAttrArchive, search), kDosOk);
  EXPECT_EQ(search.name, "X.ZIP");
  EXPECT_EQ(DosFindNext(search), kDosNoMoreFiles);
}

TEST(DosShortName, ValidNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  // The part before the dot takes one to eight characters and the extension at most three, so
  // NINECHARS and FILE.ZIPX fail on length. Bytes from 0x80 up are accepted here, but control
  // bytes, blanks and 0x7F are not.
  const Case cases[] = {
      {"A", true},           {"FILE_ID.DIZ", true}, {"EIGHTCHR.ZIP", true}, {"README", true},
      {"A.B", true},         {"x-y!~#.$%&", true},  {"caf\xC3\xA9.zip", true}, {"\xFF", true},
      {"", false},           {".ZIP", false},       {"NINECHARS", false},   {"NINECHARS.Z", false},
      {"FILE.ZIPX", false},  {"A.B.C", false},      {"A B.ZIP", false},     {"A\tB", false},
      {"\x7F", false},       {"A+B", false},        {"A,B", false},         {"A;B", false},
      {"A=B", false},        {"A[B]", false},       {"A|B", false},         {"A\"B", false},
      {"A*", false},         {"A?", false},         {"A:B", false},         {"A<B>", false},
      {"A\\B", false},       {"A/B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDosShortName(c.name), c.valid) << c.name;
}

TEST(DosShortName, WildcardsFollowTheEightPlusThreeLayout) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The rows fit a name padded with blanks to eight plus three places. A ? also matches a blank,
  // so FILE?.* takes FILE.TXT, but not FILESX.TXT with its sixth letter. A * fills the rest of its
  // part and whatever follows it there is ignored, which is why *X.ZIP matches ANY.ZIP. LONGNAMES
  // is cut to its first eight letters.
  const Case cases[] = {
      {"*.*", "README", true},        {"*.*", "A.ZIP", true},        {"*", "README", true},
      {"*", "A.ZIP", false},          {"*.ZIP", "a.zip", true},      {"*.ZIP", "A.ZI", false},
      {"F?LE.*", "FILE.TXT", true},   {"F?LE.*", "FOLE", true},      {"F?LE.*", "FLE.TXT", false},
      {"FILE?.*", "FILE.TXT", true},  {"FILE?.*", "FILES.TXT", true}, {"FILE?.*", "FILESX.TXT", false},
      {"*X.ZIP", "ANY.ZIP", true},    {"A*B.*", "AXYZ", true},       {"*.Z*", "A.ZOO", true},
      {"*.Z*", "A.ARJ", false},       {"*.", "README", true},        {"*.", "A.ZIP", false},
      {"LONGNAMES.TXT", "LONGNAME.TXT", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(DosShortName, PackedTimeClampsMomentsLocalTimeCannotHold) {
  // The two extremes lie hundreds of billions of years away, beyond what the int tm_year can hold,
  // so the result must come from clamping and not from a converted date.
  EXPECT_EQ(PackDosTime(std::numeric_limits<std::int64_t>::min()), Packed(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(PackDosTime(std::numeric_limits<std::int64_t>::max()), Packed(2107, 12, 31, 23, 59, 58));
  EXPECT_EQ(PackDosTime(LocalSeconds({2107, 12, 31, 23, 59, 59})), Packed(2107, 12, 31, 23, 59, 58));
  EXPECT_EQ(PackDosTime(LocalSeconds({1979, 12, 31, 23, 59, 59})), Packed(1980, 1, 1, 0, 0, 0));
  // One second past the start still packs to zero seconds; two seconds is the first step the
  // format can show.
  EXPECT_EQ(PackDosTime(LocalSeconds({1980, 1, 1, 0, 0, 1})), Packed(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(PackDosTime(LocalSeconds({1980, 1, 1, 0, 0, 2})), Packed(1980, 1, 1, 0, 0, 2));
}

}  // namespace
}  // namespace dwv
